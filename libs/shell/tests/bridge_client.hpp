// Test fixture of the bridge: a temporary data folder, a started server that records its calls
// and log lines, and a plain Beast client for HTTP requests and WebSockets over loopback.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <brotli/encode.h>

#include <gtest/gtest.h>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "kivo/shell/server.hpp"

namespace kivo::shell::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

inline std::filesystem::path make_temp_dir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "kivo-shell-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

// The text as one Brotli stream, as the build stores the page's files.
inline std::string brotli(const std::string& text) {
  std::string out(BrotliEncoderMaxCompressedSize(text.size()) + 16, '\0');
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW,
                                    BROTLI_MODE_GENERIC, text.size(),
                                    reinterpret_cast<const uint8_t*>(text.data()), &size,
                                    reinterpret_cast<uint8_t*>(out.data())));
  out.resize(size);
  return out;
}

struct Reply {
  unsigned status = 0;
  std::string body;
  http::fields headers;
  Json json() const { return Json::parse(body); }
};

struct Request {
  std::string method = "POST";
  std::string target;
  std::string body = "{}";
  std::string content_type = "application/json";
  std::optional<std::string> token;   // X-Kivo-Token
  std::optional<std::string> host;    // default: 127.0.0.1:<port>
  std::optional<std::string> origin;  // none by default
  std::vector<std::pair<std::string, std::string>> headers;
};

// Sends one request on a fresh connection and reads the answer (status 0: connection failed).
inline Reply send_request(std::uint16_t port, const Request& r) {
  asio::io_context io;
  beast::tcp_stream stream(io);
  beast::error_code ec;
  stream.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), ec);
  if (ec) return {};
  http::request<http::string_body> req{http::string_to_verb(r.method), r.target, 11};
  req.set(http::field::host, r.host ? *r.host : "127.0.0.1:" + std::to_string(port));
  if (r.origin) req.set(http::field::origin, *r.origin);
  if (r.token) req.set("X-Kivo-Token", *r.token);
  for (const auto& [k, v] : r.headers) req.set(k, v);
  if (r.method != "GET") {
    req.set(http::field::content_type, r.content_type);
    req.body() = r.body;
    req.prepare_payload();
  }
  http::write(stream, req, ec);
  // A refused request may be cut short while its body is written; the answer is still read.
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  parser.body_limit(64u * 1024 * 1024);
  http::read(stream, buffer, parser, ec);
  if (ec && !parser.is_header_done()) return {};
  Reply reply;
  reply.status = parser.get().result_int();
  reply.body = parser.get().body();
  reply.headers = parser.get().base();
  return reply;
}

// A fresh page-instance id, as a page's script makes one when it starts.
inline std::string new_page_id() {
  static std::atomic<int> counter{0};
  return "test-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
}

// How a test page connects.
struct PageOptions {
  std::optional<std::string> origin;
  std::optional<std::string> host;
  // The hello's page id: a fresh one when empty; none: no hello is sent (nor its answer read).
  std::optional<std::string> page = std::string();
  std::optional<std::string> user_agent;
  // When the server holds the page (another page is open), it takes Kivo over at once.
  bool use_here = true;
};

// A page's WebSocket: connects, says hello with its page id and reads the server's answer, then
// reads frames on demand.
class PageClient {
 public:
  struct Message {
    bool binary = false;
    std::string data;
  };

  // The handshake's HTTP status when it was refused (0 when it was accepted).
  unsigned refused = 0;
  std::string page;

  PageClient(std::uint16_t port, const std::string& target,
             std::optional<std::string> origin = std::nullopt,
             std::optional<std::string> host = std::nullopt)
      : PageClient(port, target,
                   PageOptions{.origin = std::move(origin), .host = std::move(host)}) {}

  PageClient(std::uint16_t port, const std::string& target, PageOptions options) : ws_(io_) {
    auto& sock = beast::get_lowest_layer(ws_);
    sock.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    ws_.set_option(websocket::stream_base::decorator([options](websocket::request_type& req) {
      if (options.origin) req.set(http::field::origin, *options.origin);
      if (options.user_agent) req.set(http::field::user_agent, *options.user_agent);
    }));
    websocket::response_type res;
    beast::error_code ec;
    ws_.handshake(res, options.host ? *options.host : "127.0.0.1:" + std::to_string(port), target,
                  ec);
    if (ec) {
      refused = res.result_int() ? res.result_int() : 1;
      return;
    }
    if (!options.page) return;
    page = options.page->empty() ? new_page_id() : *options.page;
    write_text(Json{{"page", page}}.dump());
    auto answer = read();
    if (options.use_here && answer.data == Json({{"page", page}, {"elsewhere", true}}).dump()) {
      write_text(R"({"use_here":true})");
      answer = read();
    }
    EXPECT_EQ(answer.data, Json({{"page", page}}).dump());
  }

  Message read() {
    beast::flat_buffer buffer;
    ws_.read(buffer);
    return Message{ws_.got_binary(), beast::buffers_to_string(buffer.data())};
  }

  // The next frame, or none when none comes within `limit` (then the socket is not usable for
  // reading any more).
  std::optional<Message> read_within(std::chrono::milliseconds limit) {
    beast::flat_buffer buffer;
    std::optional<Message> got;
    bool done = false;
    ws_.async_read(buffer, [&](beast::error_code ec, std::size_t) {
      done = true;
      if (!ec) got = Message{ws_.got_binary(), beast::buffers_to_string(buffer.data())};
    });
    io_.restart();
    io_.run_for(limit);
    if (!done) {
      beast::get_lowest_layer(ws_).cancel();
      io_.restart();
      io_.run();
    }
    return got;
  }

  // Reads (answering pings) until the connection fails; true when it closed within the time.
  // The socket is not usable for reading afterwards.
  bool wait_closed(std::chrono::seconds limit) {
    bool closed = false;
    bool stopping = false;
    beast::flat_buffer buffer;
    std::function<void(beast::error_code, std::size_t)> on_read = [&](beast::error_code ec,
                                                                      std::size_t) {
      if (ec) {
        closed = true;
        return;
      }
      buffer.consume(buffer.size());
      if (!stopping) ws_.async_read(buffer, on_read);
    };
    ws_.async_read(buffer, on_read);
    io_.restart();
    io_.run_for(limit);
    const bool result = closed;
    // A cancel only reaches the read that is waiting at that moment; one that had already
    // completed goes on (a ping answered, the next frame awaited), and the server's pings keep
    // it going. So cancel until the read has ended; the connection itself stays open.
    stopping = true;
    while (!io_.stopped()) {
      beast::get_lowest_layer(ws_).cancel();
      io_.restart();
      io_.run_for(std::chrono::milliseconds(100));
    }
    return result;
  }

  void write_text(const std::string& text) {
    ws_.text(true);
    ws_.write(asio::buffer(text));
  }

  void write_binary(const std::string& bytes) {
    ws_.binary(true);
    ws_.write(asio::buffer(bytes));
  }

  // The close code the server sent, after a read failed with "closed".
  websocket::close_reason close_reason() const { return ws_.reason(); }

  void close() {
    beast::error_code ec;
    ws_.close(websocket::close_code::normal, ec);
  }

 private:
  asio::io_context io_;
  websocket::stream<beast::tcp_stream> ws_;
};

// A server on a temporary data folder; the invoke callback is the test's own.
class BridgeFixture : public ::testing::Test {
 protected:
  void SetUp() override { data_dir_ = make_temp_dir(); }
  void TearDown() override {
    server_.reset();
    std::error_code ec;
    std::filesystem::remove_all(data_dir_, ec);
  }

  void start(std::function<void(Call)> invoke, std::vector<Asset> assets = {},
             std::function<void(ServerOptions&)> adjust = {}) {
    ServerOptions options;
    options.data_dir = data_dir_;
    options.assets = std::move(assets);
    options.invoke = [this, invoke = std::move(invoke)](Call call) {
      {
        std::lock_guard lock(mutex_);
        ++invoked_;
      }
      invoke(std::move(call));
    };
    options.page_load = [this] {
      std::lock_guard lock(mutex_);
      ++page_loads_;
    };
    options.log = [this](std::string_view line) {
      std::lock_guard lock(mutex_);
      logs_.emplace_back(line);
    };
    if (adjust) adjust(options);
    auto started = Server::start(std::move(options));
    ASSERT_TRUE(started) << started.error();
    server_ = std::move(started).value();
  }

  std::uint16_t port() const { return server_->port(); }
  std::string host() const { return "127.0.0.1:" + std::to_string(port()); }

  Reply call(const std::string& command, const std::string& body = "{}",
             std::vector<std::pair<std::string, std::string>> headers = {}) {
    Request r;
    r.target = "/ipc/" + command;
    r.body = body;
    r.token = server_->token();
    r.headers = std::move(headers);
    return send_request(port(), r);
  }

  int invoked() {
    std::lock_guard lock(mutex_);
    return invoked_;
  }
  int page_loads() {
    std::lock_guard lock(mutex_);
    return page_loads_;
  }
  std::vector<std::string> logs() {
    std::lock_guard lock(mutex_);
    return logs_;
  }

  std::filesystem::path data_dir_;
  std::unique_ptr<Server> server_;
  std::mutex mutex_;
  int invoked_ = 0;
  int page_loads_ = 0;
  std::vector<std::string> logs_;
};

}  // namespace kivo::shell::test
