// The server's shared state and its two kinds of connection: HTTP sessions and page sockets.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "kivo/shell/brotli.hpp"
#include "kivo/shell/server.hpp"

namespace kivo::shell {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

class HttpSession;
class PageSocket;
struct ParkedCall;

// One frame for a page: shared, immutable bytes. A channel's frames name their channel, so that
// the socket serves the channels in turn; a frame that was queued but never went out (its socket
// closed first) is reported through `lost`, once.
struct Frame {
  std::shared_ptr<const std::string> data;
  bool binary = false;
  std::optional<std::uint32_t> channel;  // none: an event, or the socket's own reply
  std::function<void()> lost;
};

// Hub: everything the connections share. Owned by Server alone; connections keep a plain pointer
// (they live inside its io_context, which it outlives), everything else a weak one.
struct Hub : std::enable_shared_from_this<Hub> {
  // Declared first, destroyed last: the connections its handlers hold go before it.
  asio::io_context io;
  ServerOptions options;
  tcp::acceptor acceptor{io};
  // The pause of the accept loop after a failed accept (no descriptor left, say), so that it
  // does not spin while the cause lasts.
  asio::steady_timer accept_pause{io};
  std::vector<std::thread> threads;
  std::uint16_t port = 0;
  std::string token;
  std::string host_ip;    // "127.0.0.1:<port>"
  std::string host_name;  // "localhost:<port>"
  std::string csp;

  mutable std::mutex mutex;
  bool stopped = false;                                    // under mutex
  std::atomic<bool> closed{false};                         // stopped, readable without it
  std::map<std::string, std::weak_ptr<PageSocket>> pages;  // under mutex: by page id
  // Under mutex: the pages held while another page is open; once no page is open any more
  // (the other tab closed, or it was this tab's own page before a reload), they arrive.
  std::vector<std::weak_ptr<PageSocket>> held;
  std::unordered_set<std::shared_ptr<HttpSession>> waiting;  // under mutex: unanswered calls
  // The page ids this run has seen, oldest first; bounded: the oldest is forgotten beyond
  // max_seen_pages (a page that old coming back counts as a new page load).
  std::unordered_set<std::string> seen_pages;  // under mutex
  std::deque<std::string> seen_order;          // under mutex
  // Per page id of seen_pages: the events it listens to, with their listener counts.
  std::map<std::string, std::map<std::string, int>> listeners;  // under mutex
  // Under mutex: the connections that have not passed a token check yet, oldest first (an
  // entry of a session already freed is dropped at the next arrival).
  std::list<std::weak_ptr<HttpSession>> untrusted;
  std::atomic<std::uint64_t> next_listener{1};
  // Calls waiting for their page's socket, by page id (under mutex).
  std::map<std::string, std::vector<std::shared_ptr<ParkedCall>>> parked;
  // Under mutex: the events emitted for a new page that has made a call (its snapshot, say) but
  // whose socket has not said hello yet, by page id; its socket sends them first when it
  // arrives. A page that does not come within bridge_hello is forgotten.
  struct EarlyEvents {
    std::chrono::steady_clock::time_point until;
    std::vector<Frame> frames;
    std::size_t bytes = 0;
  };
  std::map<std::string, EarlyEvents> early;

  void log(std::string_view line) const;
  void accept();
  void on_accept(beast::error_code ec, tcp::socket socket);

  // A new connection joins the untrusted ones; when they are too many, the oldest is closed.
  void add_untrusted(const std::shared_ptr<HttpSession>& session);
  // The connection passed a token check: it no longer counts against the cap.
  void trust(HttpSession& session);

  // Builds the call for a session's request and registers the session as waiting.
  Call make_call(const std::shared_ptr<HttpSession>& session, std::string command);
  // Builds a call that a page posted on its WebSocket: nobody waits for its answer, which goes
  // nowhere.
  Call make_posted_call(std::string command, std::string page);
  // Answers a call once: false when it was answered before.
  bool deliver(CallState& call, unsigned status, std::string body);

  // What registering a page's socket under its id found.
  struct PageHello {
    bool registered = false;  // false: the server is stopping
    // A new page while another page of this run has its socket open, when it may be held: not
    // registered, not a page load; it waits for its user to take Kivo over (parked calls go).
    bool held = false;
    bool new_page = false;                            // an id this run has not seen: a page load
    std::shared_ptr<PageSocket> replaced;             // the page's earlier socket, to be closed
    std::vector<std::shared_ptr<ParkedCall>> parked;  // the calls that waited for the page
    std::vector<Frame> early;  // the events emitted since its first call, to be sent first
  };
  // Parks the call until its page has a socket, unless it has one already (false: run it now).
  bool park(const std::shared_ptr<ParkedCall>& call);
  // The parked call leaves the waiting list (its wait ended); false when it had left it.
  bool unpark(const std::shared_ptr<ParkedCall>& call);
  enum class Arrival { may_hold, load };
  PageHello add_page(const std::string& id, const std::shared_ptr<PageSocket>& socket,
                     Arrival arrival);
  // Removes the page's entry when it is still this socket's (a held page leaves the held list);
  // when no page is left open, the held pages are told to arrive.
  void remove_page(const std::string& id, const PageSocket* socket);
  std::shared_ptr<PageSocket> find_page(const std::string& id) const;
  // A page's listen (+1) or unlisten (-1) of an event; only for pages that said hello.
  void count_listener(const std::string& page, const std::string& event, int change);
  std::vector<std::shared_ptr<PageSocket>> all_pages() const;
  // A call of a page (its id from X-Kivo-Page): when the page is new and its socket has not
  // said hello yet, the events emitted from now on are kept for it.
  void expect_page(const std::string& id);
  // The pages an event goes to now; the new pages expected keep it until they arrive.
  std::vector<std::shared_ptr<PageSocket>> event_targets(const Frame& frame);
};

// A call that waits for its page's socket, then runs once: when the page says hello or when
// the wait ends, whichever comes first (both on the session's strand).
struct ParkedCall {
  ParkedCall(Call c, asio::any_io_executor executor, std::function<void(Call)> go)
      : call(std::move(c)), timer(executor), run(std::move(go)) {}
  Call call;
  asio::steady_timer timer;
  std::function<void(Call)> run;
  bool ran = false;  // on the strand
  // On the strand: runs the call unless it ran already.
  void resume() {
    if (ran) return;
    ran = true;
    timer.cancel();
    run(std::move(call));
  }
};

// One call waiting for its answer.
struct CallState {
  std::weak_ptr<Hub> hub;
  std::weak_ptr<HttpSession> session;
  std::string command;
  std::atomic<bool> answered{false};
  ~CallState();
};

// The state shared by the copies of one Channel. It follows its page: after a reconnect with the
// same page id its frames go to the page's new socket.
struct ChannelState {
  std::weak_ptr<Hub> hub;
  std::string page;
  std::weak_ptr<PageSocket> socket;  // under mutex: the page's socket when last looked up
  std::uint32_t id = 0;
  std::mutex mutex;
  std::uint32_t next_index = 0;  // under mutex
  bool ended = false;            // under mutex
};

// HttpSession: one HTTP/1.1 connection from a page (or a tool): static files, calls, refusals,
// and the hand-over of a WebSocket upgrade to a PageSocket.
//
// Lifecycle: runs from accept until the peer closes, a read or write fails or times out, a
// response ends the connection (Connection: close, or a refusal whose body is drained), the
// request upgrades to a WebSocket (the stream moves to the PageSocket), or, while it has not
// passed a token check, newer untrusted connections push it out past the cap (the hub posts
// close() onto its strand). While a call waits for
// its answer the Hub's waiting set holds the session and no read is pending; the answer
// (posted onto the session's strand) resumes it. Freed when the last handler or the waiting set
// lets go of it.
class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(Hub& hub, tcp::socket socket)
      : hub_(hub), stream_(std::move(socket)), buffer_(read_buffer_limit) {}
  void start();
  // On the session's strand: writes a call's answer.
  void send_answer(unsigned status, std::string body);
  asio::any_io_executor executor() { return stream_.get_executor(); }
  // On the session's strand: ends the connection.
  void close();

 private:
  friend struct Hub;
  void read_header();
  void on_header(beast::error_code ec);
  void read_body();
  void on_body(beast::error_code ec);
  void serve_static(const http::request<http::empty_body>& req, std::string_view path);
  // Runs a call: a shell call, or the application's invoke.
  void dispatch(Call call);
  void handle_shell_call(Call call);
  // Writes a response; the connection then goes on, or ends (drained when a body was unread).
  void write(http::response<http::string_body> res, bool body_unread);
  void drain();
  void drain_more();
  http::response<http::string_body> response(http::status status, std::string content_type,
                                             std::string body) const;
  void refuse(http::status status, std::string_view text);

  // The most a connection holds ahead of the parser: a header, or a line of a chunked body
  // (whose length nothing else bounds); body bytes move on into the call as they arrive.
  static constexpr std::size_t read_buffer_limit = 1024 * 1024;

  Hub& hub_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::empty_body>> header_;
  std::optional<http::request_parser<http::string_body>> body_;
  std::shared_ptr<http::response<http::string_body>> out_;
  std::vector<char> drain_buffer_;
  unsigned version_ = 11;
  bool keep_alive_ = true;
  // Its entry in the hub's untrusted list while it has one (under the hub's mutex).
  std::optional<std::list<std::weak_ptr<HttpSession>>::iterator> untrusted_;
};

// PageSocket: the WebSocket of one page: its channels' frames and the events, one write in
// flight, a bounded queue of shared frames, all on the socket's strand. The queue is served
// fairly: events and the socket's own replies first, then one frame of each channel that has
// some in turn, so a terminal's keystroke echo never waits behind another terminal's megabytes.
//
// Lifecycle: accepting → waiting for the page's hello (its first text frame {"page": id}) → open
// (registered under that id; the id echoed back) → gone. A browser's new page that comes while
// another page of this run is open is held first (answered {"page": id, "elsewhere": true};
// registered only once it sends {"use_here": true}, which is then its page load). It is gone when
// the hello is malformed or does not come in time (a close frame, then the connection ends), when
// the page closes it, a read or write fails or times out (pings keep a live page from timing out),
// the queue passes its bound (the page is too slow), a newer socket of the same page replaces it,
// or the server stops. Once gone it leaves the page map (if the entry is still its own), drops its
// queue (each frame reported lost) and sends nothing more. Freed when its last handler completes
// and no channel send holds it.
class PageSocket : public std::enable_shared_from_this<PageSocket> {
 public:
  PageSocket(Hub& hub, beast::tcp_stream stream, bool window)
      : hub_(hub), ws_(std::move(stream)), hello_timer_(ws_.get_executor()), window_(window) {}
  void run(http::request<http::empty_body> request);
  // Any thread: queues a frame for the page.
  void send(Frame frame);
  bool gone() const { return gone_.load(std::memory_order_acquire); }
  bool focused() const { return focused_.load(std::memory_order_acquire); }
  // True when the application window's web view opened it.
  bool window() const { return window_; }
  // Closes the socket; once. On the socket's strand, or once the server threads have ended.
  void end();
  // Any thread: end() on the socket's strand.
  void end_later();
  // Any thread: a held page tries again to arrive, on the socket's strand.
  void arrive_later();

 private:
  void on_accept(beast::error_code ec);
  void read();
  void on_read(beast::error_code ec);
  void on_hello(const std::string& text);
  // Runs a command the page posted ({"post": name, "body": JSON text}), without its answer.
  void run_posted(const Json& message);
  // Registers the named page (or holds it while another page is open), then answers it; reads
  // on when called from the read handler.
  void arrive(Hub::Arrival arrival, bool from_read);
  void refuse_hello();
  void enqueue(Frame frame);
  // The next frame to write, taken from the queue; none when it is empty.
  std::optional<Frame> take_next();
  void write_next();
  void on_write(beast::error_code ec);
  static void lose(Frame& frame);

  Hub& hub_;
  websocket::stream<beast::tcp_stream> ws_;
  asio::steady_timer hello_timer_;
  const bool window_;
  beast::flat_buffer in_;
  std::string id_;     // on the strand: empty until the hello
  bool held_ = false;  // on the strand: named, but waiting for "use here"
  // On the strand: the queue (events and replies; each channel's frames in order), its size,
  // the channel served last, and the frame being written (kept until its write completes).
  std::deque<Frame> own_frames_;
  std::map<std::uint32_t, std::deque<Frame>> channel_frames_;
  std::size_t queued_frames_ = 0;
  std::size_t queued_bytes_ = 0;
  std::uint32_t last_channel_ = 0;
  std::optional<Frame> writing_;
  std::atomic<bool> gone_{false};
  std::atomic<bool> focused_{false};
};

// Security of every answer and check of every request.
std::string content_security_policy(std::uint16_t port);
// The JSON library copies, compares and writes values recursively, so a value nested a few
// hundred thousand levels deep would overflow the stack of whichever thread touches it. Real
// arguments and page messages nest a few levels.
inline constexpr int max_json_depth = 256;
// JSON from the page (a call's body, a WebSocket message); discarded when it does not parse or
// nests deeper than max_json_depth. A key given twice in one object keeps its last value;
// `first_duplicate`, when given, receives the first such key and the top-level key it lies
// under.
Json parse_json_capped(std::string_view text,
                       std::optional<DuplicateKey>* first_duplicate = nullptr);
bool token_matches(std::string_view given, std::string_view token);
void add_security_headers(http::fields& fields, const std::string& csp);
// Percent-decoding of a path segment; none when an escape is malformed.
std::optional<std::string> percent_decode(std::string_view text);
// The value of a query parameter of a target ("/ws?t=…"), or none.
std::optional<std::string> query_param(std::string_view query, std::string_view name);
// The page id of a page's hello ({"page": "<id>"}), or none when the frame is not one.
std::optional<std::string> page_hello_id(std::string_view text);
// True for a page id a page may name itself with: 1 to max_page_id_length of [A-Za-z0-9_-].
bool valid_page_id(std::string_view id);
// Reads a call's body as JSON: its kind, its arguments and its first duplicate key.
void read_json_body(Call& call);
// The id of the first channel among a call's top-level arguments ({"__channel": id}), if any.
std::optional<Json> channel_argument(const Call& call);
// True when a request's Accept-Encoding takes Brotli ("br", not at q=0).
bool accepts_brotli(std::string_view accept_encoding);

// Marks a descriptor close-on-exec (Asio does not): a restart by exec, or a child process, must
// not keep the bridge's listener or a page's connection open.
void close_on_exec(int fd);

// The port: read from the port file, or chosen, bound and remembered.
Result<std::uint16_t> bind_port(Hub& hub);

}  // namespace kivo::shell
