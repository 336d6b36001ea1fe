// The bridge's HTTP side over real loopback connections: refusals, answers, bodies, static files
// and shell calls.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <thread>

#include "bridge_client.hpp"

namespace kivo::shell::test {
namespace {

void expect_security_headers(const Reply& reply, std::uint16_t port) {
  const std::string csp(reply.headers["Content-Security-Policy"]);
  EXPECT_NE(csp.find("default-src 'self'"), std::string::npos) << csp;
  EXPECT_NE(csp.find("script-src 'self';"), std::string::npos) << csp;
  EXPECT_NE(csp.find("ws://127.0.0.1:" + std::to_string(port)), std::string::npos) << csp;
  // Previews frame any web address; the page itself is framed by nobody.
  EXPECT_NE(csp.find("; frame-src http: https:; "), std::string::npos) << csp;
  EXPECT_TRUE(csp.ends_with("; frame-ancestors 'none'")) << csp;
  EXPECT_EQ(csp.find('['), std::string::npos) << csp;
  EXPECT_EQ(reply.headers["Referrer-Policy"], "no-referrer");
  // Looks at each field rather than at one known name, so that no header granting cross-origin
  // access slips in under any Access-Control name.
  for (const auto& field : reply.headers) {
    EXPECT_FALSE(std::string(field.name_string()).starts_with("Access-Control"))
        << field.name_string();
  }
}

using BridgeCalls = BridgeFixture;

// The calls the server hands over, each answered null, kept in the order they came.
class HandedOver {
 public:
  // The returned function holds a pointer to this object, so the object has to outlive every call
  // the server makes through it.
  std::function<void(Call)> invoke() {
    return [this](Call call) {
      // The responder is a member of the call, so it is used before the call is moved into the
      // list.
      call.respond.value(nullptr);
      std::lock_guard lock(m_);
      calls_.push_back(std::move(call));
    };
  }
  // Returns a copy made under the lock, so a test can walk through it without holding the mutex
  // against the callback.
  std::vector<Call> calls() {
    std::lock_guard lock(m_);
    return calls_;
  }

 private:
  std::mutex m_;
  std::vector<Call> calls_;
};

// Each refused request must leave the command unrun, so the test checks the counters of the
// fixture as well as the status. The callback answers "ran", which would show up in the body if a
// request got through.
TEST_F(BridgeCalls, RefusesForeignCallersWith403AndNeverRunsTheCommand) {
  start([](Call call) { call.respond.value("ran"); });
  const std::string token = server_->token();
  // A neighbouring port stands for another local server. Port 40000 gives 40001, while 65535 has
  // no successor in the valid range and falls back to 1024.
  const std::string other_port = std::to_string(port() == 65535 ? 1024 : port() + 1);
  struct Case {
    const char* what;
    std::optional<std::string> token;
    std::optional<std::string> host;
    std::optional<std::string> origin;
  };
  // Apart from the token cases, each row carries the right token and spoils one other field, so
  // the 403 can be put down to that field. The wrong token has the full length and the prefix is
  // one character short of 64, so neither a length check nor a prefix comparison would pass this
  // table.
  const std::vector<Case> cases = {
      {"no token", std::nullopt, std::nullopt, std::nullopt},
      {"empty token", std::string(), std::nullopt, std::nullopt},
      {"wrong token", std::string(token.size(), 'a'), std::nullopt, std::nullopt},
      {"token prefix", token.substr(0, 63), std::nullopt, std::nullopt},
      {"token plus a byte", token + "0", std::nullopt, std::nullopt},
      {"foreign host", token, std::string("evil.example:") + std::to_string(port()), std::nullopt},
      {"host without port", token, std::string("127.0.0.1"), std::nullopt},
      {"host of another port", token, "localhost:" + other_port, std::nullopt},
      {"foreign origin", token, std::nullopt, std::string("http://evil.example")},
      {"null origin", token, std::nullopt, std::string("null")},
      {"origin of another port", token, std::nullopt, "http://127.0.0.1:" + other_port},
      {"https origin", token, std::nullopt, "https://127.0.0.1:" + std::to_string(port())},
      {"origin of the other host name", token, std::nullopt,
       "http://localhost:" + std::to_string(port())},
  };
  for (const auto& c : cases) {
    Request r;
    r.target = "/ipc/get_state";
    r.token = c.token;
    r.host = c.host;
    r.origin = c.origin;
    const Reply reply = send_request(port(), r);
    EXPECT_EQ(reply.status, 403u) << c.what;
    expect_security_headers(reply, port());
  }
  // A static file from a foreign host name (DNS rebinding) is refused too.
  Request get;
  // No token is set here, and page files need none, so the foreign host is what this 403 depends
  // on.
  get.method = "GET";
  get.target = "/index.html";
  get.host = "evil.example:" + std::to_string(port());
  EXPECT_EQ(send_request(port(), get).status, 403u);
  EXPECT_EQ(page_loads(), 0);
  EXPECT_EQ(invoked(), 0);

  // The page's own origin under either host name is let through.
  for (const std::string name : {"127.0.0.1", "localhost"}) {
    Request r;
    r.target = "/ipc/get_state";
    r.token = token;
    r.host = name + ":" + std::to_string(port());
    // The origin is built from the host so that the two agree. The last row of the table above
    // shows that an origin under the other host name is refused even though the port is right.
    r.origin = "http://" + *r.host;
    const Reply reply = send_request(port(), r);
    EXPECT_EQ(reply.status, 200u) << name;
    EXPECT_EQ(reply.body, "\"ran\"");
    expect_security_headers(reply, port());
  }
  // Just the two accepted requests of the loop count; a higher number would mean that a refused
  // one had reached the callback.
  EXPECT_EQ(invoked(), 2);
}

// A WebSocket carries its token in the query string as t, and the handshake is refused with 403
// for a bad token, path, origin or host.
TEST_F(BridgeCalls, RefusesWebSocketsWithoutTheTokenOrFromAForeignOrigin) {
  start([](Call call) { call.respond.value(nullptr); });
  const std::string token = server_->token();
  EXPECT_EQ(PageClient(port(), "/ws").refused, 403u);
  EXPECT_EQ(PageClient(port(), "/ws?t=").refused, 403u);
  // Sixty-four zeros have the length of a real token, so the content has to be compared.
  EXPECT_EQ(PageClient(port(), "/ws?t=" + std::string(64, '0')).refused, 403u);
  // The token is right here and the path alone is wrong.
  EXPECT_EQ(PageClient(port(), "/other?t=" + token).refused, 403u);
  EXPECT_EQ(PageClient(port(), "/ws?t=" + token, std::string("http://evil.example")).refused, 403u);
  EXPECT_EQ(PageClient(port(), "/ws?t=" + token, std::nullopt,
                       std::string("evil.example:") + std::to_string(port()))
                .refused,
            403u);
  // Refused handshakes must leave no page registered with the server.
  EXPECT_EQ(server_->page_count(), 0u);

  PageClient good(port(), "/ws?t=" + token, "http://127.0.0.1:" + std::to_string(port()));
  EXPECT_EQ(good.refused, 0u);
  EXPECT_FALSE(good.page.empty());
}

TEST_F(BridgeCalls, AnswersValuesErrorsAndUnknownNames) {
  // The command name picks the way a call ends: answered at once, answered later, never answered,
  // answered with text that cannot be written, or ended by an exception. The requests below go
  // through them one by one.
  start([](Call call) {
    if (call.command == "get_state") {
      Json state = Json::object();
      state["zeta"] = 1;  // key order is kept
      state["alpha"] = 2;
      call.respond.value(state);
    } else if (call.command == "failing") {
      call.respond.error("projeto não encontrado");
    } else if (call.command == "later") {
      // The copied responder keeps the call open after the callback has returned, and the client
      // waits meanwhile. Copies share one answer: once again has sent 42, a further error returns
      // false and changes nothing.
      std::thread([r = call.respond] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        auto again = r;
        again.value(42);
        EXPECT_FALSE(again.error("second answer"));
      }).detach();
    } else if (call.command == "dropped") {
      // answered by nobody
    } else if (call.command == "unwritable") {
      // These two bytes are not valid UTF-8, so the value cannot be written as JSON and the caller
      // gets an error in its place.
      call.respond.value(std::string("\xff\xfe"));
    } else if (call.command == "throws") {
      throw std::runtime_error("boom");
    } else {
      call.respond.not_found();
    }
  });
  auto reply = call("get_state");
  EXPECT_EQ(reply.status, 200u);
  // Compared as text, since zeta before alpha shows the insertion order that a sorted object would
  // lose.
  EXPECT_EQ(reply.body, R"({"zeta":1,"alpha":2})");
  EXPECT_EQ(std::string(reply.headers[http::field::content_type]), "application/json");

  reply = call("failing");
  EXPECT_EQ(reply.status, 400u);
  EXPECT_EQ(reply.json(), "projeto não encontrado");

  // The name is percent-decoded but not trimmed. "md_list%20" becomes "md_list " with its space,
  // which is why the expected message has two spaces before "not found".
  reply = call("md_list%20");
  EXPECT_EQ(reply.status, 404u);
  EXPECT_EQ(reply.json(), "Command md_list  not found");

  reply = call("later");
  EXPECT_EQ(reply.status, 200u);
  EXPECT_EQ(reply.body, "42");

  // The callback returned without answering or keeping the responder. The client must still get a
  // reply, or it would wait for ever.
  reply = call("dropped");
  EXPECT_EQ(reply.status, 400u);
  EXPECT_EQ(reply.json(), "command dropped ended without an answer");

  reply = call("unwritable");
  EXPECT_EQ(reply.status, 400u);
  EXPECT_NE(reply.json().get<std::string>().find("UTF-8"), std::string::npos) << reply.body;

  // An exception leaving the callback becomes a 400 with its what() text, and the server goes on
  // serving.
  reply = call("throws");
  EXPECT_EQ(reply.status, 400u);
  EXPECT_EQ(reply.json(), "boom");
}

// Sends twenty requests over one stream. HTTP/1.1 keeps a connection open by default, so a server
// that closed it after a reply would make a later write or read throw and fail the test.
TEST_F(BridgeCalls, KeepsAConnectionForManyCalls) {
  start([](Call call) { call.respond.value(call.args); });
  asio::io_context io;
  beast::tcp_stream stream(io);
  stream.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port()));
  for (int i = 0; i < 20; ++i) {
    http::request<http::string_body> req{http::verb::post, "/ipc/echo", 11};
    req.set(http::field::host, host());
    req.set("X-Kivo-Token", server_->token());
    req.body() = Json{{"i", i}}.dump();
    req.prepare_payload();
    http::write(stream, req);
    // A new buffer for each round loses nothing, because the server has no further reply to send
    // until the next request is written.
    beast::flat_buffer buffer;
    http::response<http::string_body> res;
    http::read(stream, buffer, res);
    EXPECT_EQ(res.body(), Json({{"i", i}}).dump());
  }
}

// A client that sends "Expect: 100-continue" holds back its body until the server tells it to go
// on. The test plays that client by writing the header and the body in two steps.
TEST_F(BridgeCalls, TellsAClientThatExpectsItToContinue) {
  start([](Call call) { call.respond.value(static_cast<std::uint64_t>(call.body.size())); });
  asio::io_context io;
  beast::tcp_stream stream(io);
  stream.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port()));
  http::request<http::string_body> req{http::verb::post, "/ipc/voice_transcribe", 11};
  req.set(http::field::host, host());
  req.set("X-Kivo-Token", server_->token());
  req.set(http::field::content_type, "application/octet-stream");
  req.set(http::field::expect, "100-continue");
  req.body().assign(3 * 1024 * 1024, 's');
  req.prepare_payload();
  // One serializer serves both writes and remembers how far it got: write_header sends the header
  // alone, and the later write goes on with the body instead of starting again.
  http::request_serializer<http::string_body> sr{req};
  http::write_header(stream, sr);
  // The interim and the final response are read through the same buffer, so bytes read ahead with
  // the first are still there for the second.
  beast::flat_buffer buffer;
  {
    http::response<http::empty_body> interim;
    http::read(stream, buffer, interim);
    EXPECT_EQ(interim.result(), http::status::continue_);
  }
  http::write(stream, sr);
  http::response<http::string_body> res;
  http::read(stream, buffer, res);
  EXPECT_EQ(res.result_int(), 200u);
  // The callback answers the number of bytes it received, so 3145728 shows that the whole body
  // arrived after the interim reply.
  EXPECT_EQ(res.body(), std::to_string(3 * 1024 * 1024));
}

// A body that is not JSON is no reason to refuse a call. The callback still gets it, marked by its
// kind, with null arguments and the original text, and decides for itself.
TEST_F(BridgeCalls, HandsEveryKindOfBodyToTheCallback) {
  HandedOver handed;
  start(handed.invoke());
  call("task_move", R"({"taskId":"t1","extra":[1]})");
  call("task_move", R"([1,2])");
  call("task_move", R"(nonsense{)");
  call("task_move", "");
  Request raw;
  raw.target = "/ipc/paste_image";
  raw.token = server_->token();
  raw.content_type = "application/octet-stream";
  // The explicit length of 6 keeps the zero byte and the byte after it; without it the string
  // would end after "PNG".
  raw.body = std::string("\x89PNG\0\xff", 6);
  raw.headers = {{"X-Ext", "png"}, {"x-project", "p1"}, {"X-Kivo-Page", "7"}};
  EXPECT_EQ(send_request(port(), raw).status, 200u);
  call("plugin%3Aodd%7Cname%20x", "{}");  // decoded, a shell call: refused, never handed over

  const std::vector<Call> seen = handed.calls();
  // Four task_move calls and one paste_image make five. The shell call at the end would be the
  // sixth if it were handed over.
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_EQ(seen[0].kind, BodyKind::json_object);
  EXPECT_EQ(seen[0].args.at("taskId"), "t1");
  EXPECT_EQ(seen[1].kind, BodyKind::json_other);
  EXPECT_EQ(seen[1].args, Json::parse("[1,2]"));
  EXPECT_EQ(seen[2].kind, BodyKind::not_json);
  EXPECT_TRUE(seen[2].args.is_null());
  EXPECT_EQ(seen[2].body, "nonsense{");
  EXPECT_EQ(seen[3].kind, BodyKind::not_json);
  EXPECT_EQ(seen[4].kind, BodyKind::raw);
  EXPECT_EQ(seen[4].command, "paste_image");
  EXPECT_EQ(seen[4].body, std::string("\x89PNG\0\xff", 6));
  // Headers are found by lower-case name however they were sent: X-Ext and x-project are both
  // looked up this way.
  EXPECT_EQ(seen[4].header("x-ext"), "png");
  EXPECT_EQ(seen[4].header("x-project"), "p1");
  EXPECT_EQ(seen[4].page, "7");
  // The token has done its work before the callback runs and is kept out of the headers a command
  // can read.
  EXPECT_FALSE(seen[4].header("x-kivo-token").has_value());
}

// A duplicate is reported as two names: the top-level argument it lies under, and the repeated key
// itself. They are equal when the repeated key is a top-level one.
TEST_F(BridgeCalls, NamesTheFirstKeyABodyGivesTwiceInOneObject) {
  std::mutex m;
  std::vector<std::optional<DuplicateKey>> seen;
  start([&](Call call) {
    call.respond.value(nullptr);
    std::lock_guard lock(m);
    seen.push_back(std::move(call.duplicate));
  });
  // The same key in different objects is no duplicate.
  call("x", R"({"a":[{"k":1},{"k":2}],"b":{"k":1},"k":0})");
  call("x", R"({"taskId":"t","columnId":"c","taskId":"u"})");
  // Three keys repeat here, and the one whose repetition comes first in the text wins: k inside
  // input.x, ahead of p in input and q in after. The argument is input, not x, since the top level
  // alone is named.
  call("x", R"({"t":1,"input":{"x":[{"k":1,"j":0,"k":2}],"p":1,"p":2},"after":{"q":1,"q":1}})");
  call("x", R"([{"k":1,"k":2}])");
  std::lock_guard lock(m);
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_FALSE(seen[0]);
  ASSERT_TRUE(seen[1]);
  EXPECT_EQ(seen[1]->argument, "taskId");
  EXPECT_EQ(seen[1]->key, "taskId");
  ASSERT_TRUE(seen[2]);
  EXPECT_EQ(seen[2]->argument, "input");
  EXPECT_EQ(seen[2]->key, "k");
  ASSERT_TRUE(seen[3]);
  // A body that is an array has no top-level argument, so that name is empty while the key is
  // still given.
  EXPECT_EQ(seen[3]->argument, "");
  EXPECT_EQ(seen[3]->key, "k");
}

TEST_F(BridgeCalls, ReadsEveryBodyAsTheJsonLibraryReadsIt) {
  // Flat objects of strings, nulls and booleans take a quicker reading than the rest; each body
  // must come out as the library's own reading of it, or as no JSON where the library finds none.
  HandedOver handed;
  start(handed.invoke());
  std::string note;
  // Builds a text of at least 200 KiB that mixes quotes, backslashes, tabs, newlines and
  // characters of several bytes, so escaping is tested on a long string too.
  for (int line = 0; note.size() < 200 * 1024; ++line)
    note += "- [ ] item " + std::to_string(line) + " \"é\" \\ `code` \t ✓ 😀\n";
  // The bodies sit at the edges of the grammar: spacing, escapes, broken UTF-8, cut-off text,
  // trailing characters and values that are no object. A new shortcut in the reader should get its
  // own edge cases here.
  const std::vector<std::string> bodies = {
      Json{{"projectId", "p"}, {"taskId", nullptr}, {"name", "notas.md"}, {"text", note}}.dump(),
      R"({})",
      " \r\n\t{ \"a\" : \"b\" , \"c\":null,\"d\":true,\"e\":false } \n",
      R"({"esc":"\" \\ \/ \b \f \n \r \t","":"","k\"ey\n":"v"})",
      R"({"u":"\u00e9\u0000\ud83d\ude00 \u2713"})",  // \u escapes
      R"({"lone":"\ud800"})",
      R"({"n":1,"s":"x"})",
      R"({"a":{"b":"c"},"l":[1,"x",null]})",
      R"({"a":"x","a":"y"})",
      "{\"bad\":\"\xff\"}",          // not UTF-8
      "{\"b\xc3\":\"x\"}",           // a key cut inside a character
      "{\"over\":\"\xc0\xaf\"}",     // an overlong form
      "{\"sur\":\"\xed\xa0\x80\"}",  // a surrogate in UTF-8
      "{\"ctl\":\"a\x01z\"}",        // a raw control character
      "{\"tab\":\"a\tb\"}",
      R"({"esc":"\x"})",
      R"({"end":"\)",
      R"({"open":"abc)",
      R"({"a":nul})",
      R"({"a":nullx})",
      R"({"a":truefalse})",
      R"({"a":"b",})",
      R"({"a":"b"} {})",
      R"({"a":"b"}x)",
      R"({"a" "b"})",
      R"({a:"b"})",
      R"({"a":"b")",
      "\xef\xbb\xbf{\"bom\":\"x\"}",
      R"("just a string")",
      R"(null)",
      "",
  };
  // Each call waits for its reply before the next is sent, so the list of calls lines up with the
  // list of bodies index by index.
  for (const std::string& body : bodies) call("x", body);
  const std::vector<Call> seen = handed.calls();
  ASSERT_EQ(seen.size(), bodies.size());
  for (std::size_t i = 0; i < bodies.size(); ++i) {
    // Failure messages show 60 bytes at most, as the first body is over 200 KiB long.
    const std::string what = bodies[i].substr(0, 60);
    // With exceptions turned off, the library returns a discarded value for bad input. That value
    // is the reference, so no expected results are written by hand.
    const Json expected = Json::parse(bodies[i], nullptr, false);
    if (expected.is_discarded()) {
      EXPECT_EQ(seen[i].kind, BodyKind::not_json) << what;
      EXPECT_TRUE(seen[i].args.is_null()) << what;
      continue;
    }
    EXPECT_EQ(seen[i].kind, expected.is_object() ? BodyKind::json_object : BodyKind::json_other)
        << what;
    EXPECT_EQ(seen[i].args, expected) << what;
    // The same keys in the same order: stored records keep the order they were given.
    if (expected.is_object()) EXPECT_EQ(seen[i].args.dump(), expected.dump()) << what;
    // The repeated key in this one body must be reported even though the library accepts such an
    // object without complaint.
    EXPECT_EQ(seen[i].duplicate.has_value(), bodies[i] == R"({"a":"x","a":"y"})") << what;
  }
}

// The deepest accepted body has 256 levels. One more makes it not_json with null arguments, so a
// command never holds a value it could not copy or write.
TEST_F(BridgeCalls, ABodyNestedTooDeeplyCountsAsNoJsonAndCrashesNothing) {
  // Copying or writing a value nested this deep would overflow a thread's stack.
  std::mutex m;
  std::vector<std::pair<BodyKind, bool>> seen;  // the kind, and whether args is null
  start([&](Call call) {
    // The copy and the dump are the recursive steps that a deep value would break, so the callback
    // does both on purpose.
    Json copy = call.args;  // what a command does with its arguments
    call.respond.value(copy.is_null() ? "null" : copy.dump().substr(0, 5));
    std::lock_guard lock(m);
    seen.emplace_back(call.kind, call.args.is_null());
  });
  // Wraps the number 1 in the given pairs: nested(2, "[", "]") gives [[1]].
  auto nested = [](int levels, const char* open, const char* close) {
    std::string body;
    for (int i = 0; i < levels; ++i) body += open;
    body += "1";
    for (int i = 0; i < levels; ++i) body += close;
    return body;
  };
  // These two calls pin the limit from both sides. The callback sends back the first five
  // characters of the dump, which are {"a": for an accepted body, and the string "null" for a
  // rejected one.
  EXPECT_EQ(call("x", nested(256, R"({"a":)", "}")).json(), R"({"a":)");
  EXPECT_EQ(call("x", nested(257, R"({"a":)", "}")).json(), "null");
  EXPECT_EQ(call("x", nested(200000, R"({"a":)", "}")).json(), "null");
  // Arrays count towards the depth like objects, also when they begin inside an object.
  EXPECT_EQ(call("x", R"({"a":)" + nested(1000000, "[", "]") + "}").json(), "null");
  std::lock_guard lock(m);
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0], std::make_pair(BodyKind::json_object, false));
  for (std::size_t i = 1; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i], std::make_pair(BodyKind::not_json, true)) << i;
  }
}

// The limit is tested one byte above and exactly at it, with the length announced and without. The
// counter shows that a body over the limit never reaches the callback.
TEST_F(BridgeCalls, RefusesARawBodyAbove32MiBBeforeAnythingRuns) {
  start([](Call call) { call.respond.value(static_cast<std::uint64_t>(call.body.size())); });
  Request r;
  r.target = "/ipc/voice_transcribe";
  r.token = server_->token();
  r.content_type = "application/octet-stream";
  r.body.assign(max_raw_body_bytes + 1, 'x');
  Reply reply = send_request(port(), r);
  EXPECT_EQ(reply.status, 413u);
  EXPECT_EQ(invoked(), 0);

  // Without a length up front (chunked), the limit holds as the body arrives.
  {
    asio::io_context io;
    beast::tcp_stream stream(io);
    stream.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port()));
    http::request<http::string_body> req{http::verb::post, "/ipc/voice_transcribe", 11};
    req.set(http::field::host, host());
    req.set("X-Kivo-Token", server_->token());
    req.set(http::field::content_type, "application/octet-stream");
    req.chunked(true);
    req.body().assign(max_raw_body_bytes + 1, 'y');
    // The server may answer and close while the client is still sending, so errors of the write
    // and the read are taken as values instead of exceptions. A response that was never read keeps
    // its default status of 200, so the check for 413 still fails if no answer came.
    beast::error_code ec;
    http::write(stream, req, ec);
    beast::flat_buffer buffer;
    http::response<http::string_body> res;
    http::read(stream, buffer, res, ec);
    EXPECT_EQ(res.result_int(), 413u);
  }
  EXPECT_EQ(invoked(), 0);

  // The limit itself is allowed: the same request with one byte less is answered with its size.
  r.body.assign(max_raw_body_bytes, 'x');
  reply = send_request(port(), r);
  EXPECT_EQ(reply.status, 200u);
  EXPECT_EQ(reply.body, std::to_string(max_raw_body_bytes));
}

// The smaller limit for JSON must still leave room for a long note whose text grows when it is
// escaped.
TEST_F(BridgeCalls, AJsonBodyHasASmallerLimitThatStillHoldsTheLargestNote) {
  start([](Call call) {
    // find works on an object, so other arguments take the end iterator at once. A call without a
    // text is answered with 0.
    const auto text = call.args.is_object() ? call.args.find("text") : call.args.end();
    call.respond.value(text != call.args.end() ? text->get<std::string>().size() : 0u);
  });
  ASSERT_LT(max_json_body_bytes, max_raw_body_bytes);
  // A note of 5 MiB made only of characters that JSON escapes: twice its size on the wire.
  std::string note(5u * 1024 * 1024, '"');
  // Every third quote becomes a newline. Both characters take two bytes in JSON, so 5242880
  // characters become 10485760 bytes before the other fields are added.
  for (std::size_t i = 0; i < note.size(); i += 3) note[i] = '\n';
  Json args = {{"projectId", "p1"},
               {"taskId", nullptr},
               {"name", "notas.md"},
               {"text", note},
               {"expected", "1767225600123456789"}};
  const std::string body = args.dump();
  ASSERT_GT(body.size(), 2 * note.size());
  Reply reply = call("md_write", body);
  EXPECT_EQ(reply.status, 200u) << reply.body.substr(0, 80);
  // The answer is the length of the decoded text, so it equals the size of the note and not that
  // of the body on the wire.
  EXPECT_EQ(reply.body, std::to_string(note.size()));

  // One byte past the limit is refused before anything runs, announced or chunked.
  const int before = invoked();
  // The opening part has 9 bytes and the closing part 2. With the limit minus 10 letters between
  // them, the sum is the limit plus 1.
  std::string too_big = R"({"text":")" + std::string(max_json_body_bytes - 10, 'a') + R"("})";
  ASSERT_EQ(too_big.size(), max_json_body_bytes + 1);
  EXPECT_EQ(call("md_write", too_big).status, 413u);
  {
    asio::io_context io;
    beast::tcp_stream stream(io);
    stream.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port()));
    http::request<http::string_body> req{http::verb::post, "/ipc/md_write", 11};
    req.set(http::field::host, host());
    req.set("X-Kivo-Token", server_->token());
    req.set(http::field::content_type, "application/json");
    req.chunked(true);
    req.body() = too_big;
    beast::error_code ec;
    http::write(stream, req, ec);
    beast::flat_buffer buffer;
    http::response<http::string_body> res;
    http::read(stream, buffer, res, ec);
    EXPECT_EQ(res.result_int(), 413u);
  }
  EXPECT_EQ(invoked(), before);
  // The last two bytes are the closing quote and brace, so the position three from the end holds
  // the final letter. Removing it leaves valid JSON of exactly the permitted size.
  too_big.erase(too_big.size() - 3, 1);  // exactly the limit
  EXPECT_EQ(call("md_write", too_big).status, 200u);
}

TEST_F(BridgeCalls, CutsOffAChunkedBodyWhoseChunkLineNeverEnds) {
  // No length and no body limit bounds one line of a chunked body; the connection's buffer does.
  start([](Call call) { call.respond.value(nullptr); });
  asio::io_context io;
  tcp::socket socket(io);
  socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port()));
  // The request is written by hand because a library would not send such a body. It stops inside
  // the first chunk line, after the size 1 and the start of an extension, with no line end to
  // follow.
  const std::string head = "POST /ipc/x HTTP/1.1\r\nHost: " + host() +
                           "\r\nX-Kivo-Token: " + server_->token() +
                           "\r\nTransfer-Encoding: chunked\r\n\r\n1;e";
  asio::write(socket, asio::buffer(head));
  const std::string extension(1024 * 1024, 'e');
  beast::error_code ec;
  std::size_t sent = 0;
  // Offers up to 64 MiB of extension. The loop ends early once the server has closed the
  // connection and a write fails; if all of it is taken, ec stays empty and the test fails.
  for (int i = 0; i < 64 && !ec; ++i) {
    asio::write(socket, asio::buffer(extension), ec);
    if (!ec) sent += extension.size();
  }
  EXPECT_TRUE(ec) << "the server took " << sent << " bytes of one chunk line";
  EXPECT_EQ(invoked(), 0);
}

// The files are stored as Brotli streams, and these requests do not say that they accept Brotli.
// The server therefore has to decode them, and the bodies are compared with the plain text.
TEST_F(BridgeCalls, ServesThePageFilesByExactPathWithTheirTypesAndCaching) {
  const std::string page = "<!doctype html><div id=\"app\"></div>";
  const std::string script(200000, 'j');
  const std::string font = std::string("wOF2") + std::string(3000, '\x01');
  const std::string stored_page = brotli(page);
  const std::string stored_script = brotli(script);
  const std::string stored_font = brotli(font);
  const std::string stored_text = brotli("no");
  const std::string broken = "not brotli at all";
  start([](Call call) { call.respond.value(nullptr); },
        {Asset{"/index.html", stored_page, "text/html; charset=utf-8"},
         Asset{"/assets/index-X.js", stored_script, "text/javascript; charset=utf-8"},
         Asset{"/assets/inter-Y.woff2", stored_font, "font/woff2"},
         Asset{"/robots.txt", stored_text, ""},
         Asset{"/assets/broken.css", broken, "text/css; charset=utf-8"}});
  Request get;
  get.method = "GET";
  struct Case {
    std::string target;
    std::string body;
    std::string type;
    std::string cache;
  };
  // Paths under /assets/ may be cached for a year without asking again, while the page itself and
  // robots.txt have to be checked with the server each time.
  const std::string immutable = "public, max-age=31536000, immutable";
  const std::vector<Case> cases = {
      {"/", page, "text/html; charset=utf-8", "no-cache"},
      {"/index.html", page, "text/html; charset=utf-8", "no-cache"},
      {"/assets/index-X.js", script, "text/javascript; charset=utf-8", immutable},
      {"/assets/inter-Y.woff2", font, "font/woff2", immutable},
      {"/robots.txt", "no", "application/octet-stream", "no-cache"},  // type from the extension
  };
  for (const auto& c : cases) {
    get.target = c.target;
    const Reply reply = send_request(port(), get);
    EXPECT_EQ(reply.status, 200u) << c.target;
    EXPECT_EQ(reply.body, c.body) << c.target;
    EXPECT_EQ(std::string(reply.headers[http::field::content_type]), c.type) << c.target;
    EXPECT_EQ(std::string(reply.headers[http::field::cache_control]), c.cache) << c.target;
    // The body depends on the Accept-Encoding of the request, so caches must be told to keep the
    // variants apart, even when the plain form is sent.
    EXPECT_EQ(std::string(reply.headers[http::field::vary]), "Accept-Encoding");
    EXPECT_EQ(reply.headers.count(http::field::content_encoding), 0u) << c.target;
    expect_security_headers(reply, port());
  }
  // Paths are compared as they stand: a trailing slash, another letter case or the name of a
  // folder finds nothing.
  for (const std::string target :
       {"/assets/missing.js", "/index.html/", "/INDEX.HTML", "/assets", "/assets/"}) {
    get.target = target;
    EXPECT_EQ(send_request(port(), get).status, 404u) << target;
  }
  // This file exists but its stored bytes cannot be decoded, so the answer is a server error and
  // not a 404.
  get.target = "/assets/broken.css";
  EXPECT_EQ(send_request(port(), get).status, 500u);
  // Serving the page document is no page load: it needs no token.
  EXPECT_EQ(page_loads(), 0);
  EXPECT_EQ(invoked(), 0);
}

TEST_F(BridgeCalls, PassesTheStoredStreamThroughWhenTheRequestTakesBrotli) {
  const std::string script = "export const x = 1;\n" + std::string(5000, 'x');
  const std::string stored = brotli(script);
  start([](Call call) { call.respond.value(nullptr); },
        {Asset{"/assets/a.js", stored, "text/javascript; charset=utf-8"}});
  struct Case {
    std::optional<std::string> accept;
    bool brotli;
  };
  // Names are compared without regard to case, and a weight of zero is a refusal however it is
  // written. A * admits Brotli unless br is refused by name, as in "br;q=0, *". The word "brotli"
  // is not the registered name and does not count.
  const std::vector<Case> cases = {
      {std::nullopt, false},
      {std::string("gzip, deflate, br"), true},
      {std::string("gzip, deflate, br, zstd"), true},
      {std::string("BR;q=0.5"), true},
      {std::string("br;q=0"), false},
      {std::string("br;q=0.000"), false},
      {std::string("gzip"), false},
      {std::string("*"), true},
      {std::string("*;q=0"), false},
      {std::string("br;q=0, *"), false},
      {std::string("identity"), false},
      {std::string("brotli"), false},
  };
  for (const auto& c : cases) {
    Request get;
    get.method = "GET";
    get.target = "/assets/a.js";
    if (c.accept) get.headers = {{"Accept-Encoding", *c.accept}};
    const Reply reply = send_request(port(), get);
    const std::string what = c.accept.value_or("(none)");
    ASSERT_EQ(reply.status, 200u) << what;
    EXPECT_EQ(reply.body, c.brotli ? stored : script) << what;
    // A missing header reads as an empty string, so the plain form is also checked for having no
    // Content-Encoding.
    EXPECT_EQ(std::string(reply.headers[http::field::content_encoding]), c.brotli ? "br" : "")
        << what;
    EXPECT_EQ(std::string(reply.headers[http::field::content_type]),
              "text/javascript; charset=utf-8");
  }
}

TEST_F(BridgeCalls, ItsSocketsAreClosedOnExec) {
  // A restart execs the new program in this process: no listener or page connection may stay
  // open in it, or the port stays taken and the page never sees its socket close.
  start([](Call call) { call.respond.value(nullptr); });
  // The client has to stay connected during the scan below, or the server's end of the connection
  // might already be gone.
  PageClient page(port(), "/ws?t=" + server_->token());
  ASSERT_EQ(page.refused, 0u);
  int found = 0;
  // The server runs inside the test process, so its descriptors are listed here among all the
  // others.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(entry.path().filename().string());
    sockaddr_in address{};
    socklen_t size = sizeof address;
    // getsockname fails for files and pipes. For an accepted connection it gives the local
    // address, whose port is the server's own, so the listener and the page connections are
    // recognised in the same way.
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0 ||
        address.sin_family != AF_INET || ntohs(address.sin_port) != port()) {
      continue;  // not a socket of the server (the test's own client has another local port)
    }
    ++found;
    EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0) << "descriptor " << fd;
  }
  EXPECT_GE(found, 2);  // the listener and the page's connection
}

TEST_F(BridgeCalls, ChecksShellCallsAgainstTheGrantTableAndAnswersThemWithoutAWindow) {
  // Any call that reaches the callback is answered "command table". A shell call that ended up
  // there would show this text instead of its own answer.
  start([](Call call) { call.respond.value("command table"); }, {},
        [](ServerOptions& o) { o.app.version = "0.8.6"; });
  struct Case {
    std::string identifier;
    unsigned status;
    Json answer;
  };
  // There are three outcomes without a window: granted calls that answer null or a value, granted
  // dialogs that report that they need the window, and names outside the table, refused with "not
  // allowed". A name without the | part is refused as well.
  const std::vector<Case> cases = {
      {"plugin:window|minimize", 200, nullptr},
      {"plugin:window|toggle_maximize", 200, nullptr},
      {"plugin:window|close", 200, nullptr},
      {"plugin:window|destroy", 200, nullptr},
      {"plugin:window|start_dragging", 200, nullptr},
      {"plugin:window|internal_toggle_maximize", 200, nullptr},
      {"plugin:window|is_maximized", 200, nullptr},
      {"plugin:event|unlisten", 200, nullptr},
      {"plugin:resources|close", 200, nullptr},
      {"plugin:app|version", 200, "0.8.6"},
      {"plugin:app|name", 200, "Kivo"},
      {"plugin:dialog|open", 400, "dialogs need the application window"},
      {"plugin:dialog|message", 400, "dialogs need the application window"},
      {"plugin:window|maximize", 400, "plugin:window|maximize not allowed"},
      {"plugin:window|set_size", 400, "plugin:window|set_size not allowed"},
      {"plugin:updater|check", 400, "plugin:updater|check not allowed"},
      {"plugin:app|app_hide", 400, "plugin:app|app_hide not allowed"},
      {"plugin:window", 400, "plugin:window not allowed"},
  };
  for (const auto& c : cases) {
    const Reply reply = call(c.identifier);
    EXPECT_EQ(reply.status, c.status) << c.identifier;
    EXPECT_EQ(reply.json(), c.answer) << c.identifier;
  }
  // Percent-encoded as a browser may send it.
  EXPECT_EQ(call("plugin:window%7Cminimize").status, 200u);
  EXPECT_TRUE(call("plugin:event|listen").json().is_number_unsigned());
  EXPECT_EQ(invoked(), 0);
  // An application command goes to the command table with no grant at all.
  EXPECT_EQ(call("get_state").json(), "command table");
  // Shell calls need the token like every call.
  Request r;
  r.target = "/ipc/plugin:app|version";
  // A missing token gives 403, whereas a shell command that is not granted gives 400, so the two
  // refusals can be told apart.
  EXPECT_EQ(send_request(port(), r).status, 403u);
}

TEST_F(BridgeCalls, NeverLogsTheToken) {
  // A remembered port that is taken makes the server log; refusals of every kind follow.
  asio::io_context io;
  tcp::acceptor blocker(io);
  {
    start([](Call call) { call.respond.value(nullptr); });
    const auto taken = port();
    // The first server has to release its port before the blocker can bind to it. The blocker then
    // holds that port while the second server starts.
    server_.reset();
    blocker.open(tcp::v4());
    blocker.bind(tcp::endpoint(asio::ip::make_address("127.0.0.1"), taken));
    blocker.listen();
  }
  start([](Call call) { call.respond.error("x"); });
  const std::string token = server_->token();
  ASSERT_EQ(token.size(), 64u);
  call("anything");
  PageClient(port(), "/ws?t=" + token.substr(1));
  Request r;
  // The full token is placed in the target, and again in the token header with one letter added. A
  // log line quoting either of them would contain the token and be caught below.
  r.target = "/ipc/x?t=" + token;
  r.token = token + "x";
  send_request(port(), r);
  server_->emit("bad", std::string("\xff"));
  const auto lines = logs();
  // Without any log lines the loop below would pass without having checked anything.
  EXPECT_FALSE(lines.empty());
  for (const auto& line : lines) EXPECT_EQ(line.find(token), std::string::npos) << line;
  // The page address carries the token after the #, a part that browsers do not send to a server
  // in a request.
  EXPECT_EQ(server_->page_address(), server_->origin() + "/#t=" + token);
}

TEST_F(BridgeCalls, StoppingWithACallStillRunningIsSafe) {
  std::mutex m;
  std::optional<Responder> pending;
  std::condition_variable cv;
  start([&](Call call) {
    std::lock_guard lock(m);
    // Storing a copy of the responder keeps the call unanswered after the callback has returned.
    pending = call.respond;
    cv.notify_all();
  });
  Reply waiting;
  // call blocks until a reply comes or the connection ends, so it needs its own thread while the
  // test stops the server.
  std::thread client([&] { waiting = call("slow"); });
  {
    std::unique_lock lock(m);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return pending.has_value(); }));
  }
  // stop comes before join, because the client is waiting for an answer that nobody has given.
  // Closing its connection is what lets the thread finish.
  server_->stop();
  client.join();
  // The waiting connection was closed without a reply, and the server takes no new call.
  EXPECT_EQ(waiting.status, 0u) << waiting.body;
  EXPECT_EQ(call("again").status, 0u);
  EXPECT_EQ(invoked(), 1);
  // The late answer reaches no one, and answering again changes nothing.
  std::lock_guard lock(m);
  pending->value(1);
  EXPECT_FALSE(pending->value(2));
  EXPECT_TRUE(pending->answered());
  // The stored responder outlives the server here. Using it must still return false, and dropping
  // it on the last line must need nothing from the server.
  server_.reset();
  EXPECT_FALSE(pending->error("after the server is gone"));
  pending.reset();
}

}  // namespace
}  // namespace kivo::shell::test
