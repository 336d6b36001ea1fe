// The loopback bridge between the page and the back end: HTTP calls, channels and events over
// one server on 127.0.0.1, with the token, Host and Origin checks.
//
// Wire contract (the page is written to it):
//   Page address   http://127.0.0.1:<port>/#t=<token>; the token (64 hex digits, new at every
//                  start) stays in the fragment; the page keeps it in session storage.
//   Static files   GET <path> of the asset table ("/" is "/index.html"), no token, matched
//                  exactly; 404 for any other path. Content-Type from the table; Cache-Control
//                  "public, max-age=31536000, immutable" under /assets/ (names carry a content
//                  hash), "no-cache" for everything else. Sent decompressed, or as the stored
//                  Brotli stream with Content-Encoding: br when Accept-Encoding takes br; always
//                  Vary: Accept-Encoding. A document GET starts nothing (see Page load).
//   Commands       POST /ipc/<command> (the name percent-decoded), header X-Kivo-Token: <token>,
//                  header X-Kivo-Page: <page id> (needed by calls that pass channels),
//                  body: the JSON object of arguments (application/json), or the raw bytes
//                  (application/octet-stream) with the call's own x-… headers. Raw bodies up
//                  to 32 MiB, JSON bodies up to 11 MiB (413 above, nothing runs). Answers,
//                  all JSON:
//                    200  the result value (null for "no value")
//                    400  the error text as a JSON string
//                    404  "Command <name> not found" as a JSON string
//   Shell calls    POST /ipc/plugin:<group>|<command>, same headers and body. A call not granted
//                  to window "main" answers 400 with "<identifier> not allowed"; granted calls
//                  that mean nothing without a window (minimise, maximise, close, drag, …)
//                  answer null; "plugin:app|version" answers the version; dialogs without a
//                  window answer 400 "dialogs need the application window" (the page then
//                  uses its in-page fallback). In window mode the window answers the window
//                  and dialog calls itself (see window_host.hpp).
//   Refusals       400 (plain text "bad request", nothing runs) for a request with more than
//                  one Host, Origin or X-Kivo-Token header. 403 (plain text "forbidden", nothing
//                  runs) for: a call without the right X-Kivo-Token, a WebSocket without the
//                  right ?t=, a Host other than 127.0.0.1:<port> or localhost:<port>, an Origin
//                  other than the page's own ("http://" + the request's Host). A request
//                  without Origin passes that check.
//   Connections    At most ServerOptions::max_untrusted_connections connections that have not
//                  yet passed a token check (a call or a WebSocket with the right token) stay
//                  open; a new one beyond that closes the oldest of them.
//   WebSocket      GET /ws?t=<token>. The page's first frame is a text frame {"page": "<id>"}:
//                  the page-instance id its script made when it started, 1 to 64 characters of
//                  A-Z a-z 0-9 - _, the same id it sends in X-Kivo-Page. The server answers
//                  with the same frame {"page": "<id>"} once the page is registered. A call
//                  that needs the page's socket (a channel among its top-level arguments, or
//                  plugin:event|listen / unlisten) and names a page with no socket yet waits
//                  for the page's hello (at most 5 s), so a call sent right after the socket
//                  opened finds it. A call whose channel's page still has no socket (or that
//                  names no page) is then refused with 400 "no page socket for channel <id>"
//                  and nothing runs; a listen runs as it is. Page load: an id this run has not
//                  seen is a page load (the page_load hook runs, every terminal is killed,
//                  before the answer); the same id again (a reconnect) kills nothing. A new id
//                  while another page's socket is open is held instead (but for the window's
//                  page): answered {"page": "<id>", "elsewhere": true}, it kills nothing, gets
//                  no events, and its channel calls are refused, until it sends
//                  {"use_here": true}: that is its page load, answered {"page": "<id>"}. Any other
//                  first frame (binary, not JSON, no valid id), or none within 10 s, closes the
//                  socket (close code 1008). A second socket of the same id replaces the first.
//                  Then, from the server:
//                    binary  u32 channel id, u32 index (both little-endian), then the bytes
//                    text    {"channel": id, "index": i, "message": value}
//                    text    {"channel": id, "end": i}   (i: the index after the last message)
//                    text    {"event": name, "payload": value}   (to every page; the window's
//                            own events only to the page in the window)
//                  A channel follows its page id: after a reconnect its frames go to the new
//                  socket (frames sent while no socket was open are lost: send_bytes answers
//                  false; a frame queued on a socket that closes before it goes out is reported
//                  lost to its sender). The socket serves events first, then its channels in
//                  turn, one frame each, so a small frame never waits behind another channel's
//                  backlog.
//                  From the page: {"focus": true|false} when its window gains or loses focus;
//                  {"post": name, "body": JSON text}: an application command whose answer the
//                  page does not wait for (a terminal's acknowledgement of the output it drew),
//                  run as the same call over HTTP with that body and its page id would run;
//                  its answer goes nowhere. A held page's posts, shell calls ("plugin:…") and
//                  calls that pass a channel are ignored.
//   Event listens  plugin:event|listen {"event": name} answers a listener id, unlisten
//                  null; events reach every page anyway, but the window's close request waits
//                  only for a page that listens to "window-close-requested".
//   Every answer   Content-Security-Policy (own origin only, plus frames of http(s)://localhost:*
//                  and 127.0.0.1:* for the previews), Referrer-Policy: no-referrer, no CORS
//                  headers. The token is never logged.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "kivo/base/result.hpp"
#include "kivo/base/version.hpp"

namespace kivo::shell {

using Json = nlohmann::ordered_json;

// The largest raw request body (application/octet-stream: an image, a recording).
inline constexpr std::size_t max_raw_body_bytes = 32u * 1024 * 1024;
// The largest JSON request body. Parsed JSON takes about twenty times its size in memory, so it
// gets less room than raw bytes; enough for the largest call, a note of 5 MiB sent whole: each
// character JSON escapes in a note's text (a quote, a backslash, a line end, a tab) takes two
// bytes, so twice the note, and 1 MiB for the other arguments.
inline constexpr std::size_t max_json_body_bytes = 11u * 1024 * 1024;
// The file in the data folder that remembers the port.
inline constexpr std::string_view port_file_name = "bridge-port";

struct Hub;        // the server's shared state (internal)
struct CallState;  // one call waiting for its answer (internal)
struct ChannelState;

// Channel: the stream the page opened for one call, delivered over that page's WebSocket.
//
// Lifecycle: made by Call::channel(); copies share one stream and one index counter. It ends
// when end() is called (the end marker goes out once; later sends and ends are ignored), or when
// the page's WebSocket closes or the server stops (sends then answer false and go nowhere). A
// default-made Channel goes nowhere. Thread-safe; messages keep the order of the calls.
class Channel {
 public:
  Channel() = default;

  std::uint32_t id() const;
  // {"channel": id, "index": i, "message": message}. False when the stream is closed or gone.
  bool send(const Json& message);
  // One binary frame: id, index, bytes. False when the stream is closed or gone: the bytes went
  // nowhere. `lost` is called once, on a server thread, when the frame was queued on a socket
  // that closed before the frame went out (the page never got it).
  bool send_bytes(std::string_view bytes, std::function<void()> lost = {});
  // The end marker {"channel": id, "end": i}; once.
  void end();
  // False after end(), or once the page's WebSocket is gone or the server stopped.
  bool open() const;

 private:
  friend class Call;
  explicit Channel(std::shared_ptr<ChannelState> state) : state_(std::move(state)) {}
  std::shared_ptr<ChannelState> state_;
};

// Responder: answers one call, once.
//
// Lifecycle: copies share one call. The first answer wins; later ones return false and do
// nothing. When the last copy goes without any answer (a task dropped, an exception), the call
// is answered 400 "command <name> ended without an answer". An answer after the page's
// connection closed, or after the server stopped, goes nowhere. Thread-safe.
class Responder {
 public:
  Responder() = default;
  bool value(const Json& result);     // 200 (a value that cannot be written: 400, its message)
  bool text(std::string json_text);   // 200 with JSON the caller has already written, as it is
  bool error(std::string_view text);  // 400, the text as a JSON string
  bool not_found();                   // 404, "Command <name> not found"
  bool answer(const Result<Json>& result) {
    return result ? value(result.value()) : error(result.error());
  }
  bool answered() const;

 private:
  friend struct Hub;
  explicit Responder(std::shared_ptr<CallState> state) : state_(std::move(state)) {}
  std::shared_ptr<CallState> state_;
};

// How the call's body came.
enum class BodyKind {
  json_object,  // a JSON object: args holds it
  json_other,   // JSON, but not an object: args holds it
  not_json,     // a body sent as JSON that does not parse (also an empty body, or one nested
                // more than 256 levels deep): args is null
  raw,          // application/octet-stream: the bytes are in body, args is null
};

// A key given twice in one object of a call's JSON body: the key of the top-level object it lies
// under (the key itself when the top-level object holds it twice), and the key.
struct DuplicateKey {
  std::string argument;
  std::string key;
};

// Call: one call from the page as the invoke callback receives it.
class Call {
 public:
  std::string command;  // after "/ipc/", percent-decoded
  BodyKind kind = BodyKind::not_json;
  Json args;  // the parsed body (json_object, json_other), else null
  // The first key the body gives twice in one object (args keeps its last value), if any.
  std::optional<DuplicateKey> duplicate;
  std::string body;  // the body exactly as received (JSON text or raw bytes)
  // The request headers whose names begin with "x-", names in lower case, without the token.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string page;  // the calling page's id (X-Kivo-Page), empty without one
  Responder respond;

  // The value of header `name` (lower case), or none.
  std::optional<std::string> header(std::string_view name) const;

  // The channel named by an argument value {"__channel": <id>}, on the calling page's socket.
  // Errors: the value is not of that form ("expected a channel"), the id is not a whole number
  // 0-4294967295 ("channel id out of range"), or the call names no connected page ("no page
  // socket for channel <id>").
  Result<Channel> channel(const Json& value) const;
  Result<Channel> channel(std::uint64_t id) const;

 private:
  friend struct Hub;
  std::weak_ptr<Hub> hub_;
};

// One file of the page: its path ("/index.html"), its stored bytes (a Brotli stream) and its
// content type (empty: application/octet-stream). The bytes must outlive the server
// (compiled-in constants).
struct Asset {
  std::string path;
  std::string_view brotli;
  std::string content_type;
};

// The longest page id a page may name itself with.
inline constexpr std::size_t max_page_id_length = 64;
// How many page ids of this run the server remembers to tell a reconnect from a page load.
inline constexpr std::size_t max_seen_pages = 4096;

// What the shell tells the page about the application.
struct AppInfo {
  std::string name = "Kivo";
  std::string identifier = "dev.kivo.desktop";
  std::string version = std::string(base::version);
};

struct ServerOptions {
  std::filesystem::path data_dir;  // holds the port file; created when the port is written
  std::vector<Asset> assets;       // may be empty
  AppInfo app;
  std::string window_label = "main";  // the label the grant table is checked against
  // Every application command (not "plugin:…"). Called on a server thread: answer through
  // call.respond, at once or later from any thread. Must not block.
  std::function<void(Call call)> invoke;
  // A page with an id this run has not seen said hello on its WebSocket (a page load). Called
  // on a server thread before the page is told it is registered.
  std::function<void()> page_load;
  // A WebSocket whose User-Agent holds this text is the application window's page, which alone
  // receives emit_to_window(). Empty: no page is the window's.
  std::string window_user_agent;
  // A granted shell call, before the browser answers above; return true when it answered the
  // call itself (window mode), false to let the browser answers stand.
  std::function<bool(Call& call)> shell_call;
  // Diagnostics (a failed bind, a bad port file). Never holds the token. Default: standard error.
  std::function<void(std::string_view line)> log;
  unsigned threads = 2;  // server threads
  // Connections open at once that have not passed a token check yet (the page's own asset
  // loads, or anybody's idle connections); past it the oldest of them is closed.
  std::size_t max_untrusted_connections = 64;
  // Frames waiting on one WebSocket beyond which the page is too slow and its socket is closed.
  std::size_t max_queued_frames = 65536;
  std::size_t max_queued_bytes = 256u * 1024 * 1024;
};

// Server: the loopback bridge.
//
// Lifecycle: start() chooses the port (the remembered one, or a new one when it is missing,
// invalid or taken), binds 127.0.0.1, makes the token and starts the server threads; it fails
// only when no port can be bound. The server runs until stop() (or the destructor): the
// threads are joined, then the listener, every page's WebSocket and every connection waiting
// for an answer close; an idle keep-alive connection closes with the Server object. Its sockets
// are close-on-exec, so a restart by exec or a child process keeps none of them. After stop(),
// emit() and channel sends go nowhere and answers to calls still running are dropped.
// stop() must not be called from a callback running on a server thread.
class Server {
 public:
  static Result<std::unique_ptr<Server>> start(ServerOptions options);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  void stop();

  std::uint16_t port() const;
  // The secret of this start. Never log or show it.
  const std::string& token() const;
  // "http://127.0.0.1:<port>/#t=<token>"
  std::string page_address() const;
  // "http://127.0.0.1:<port>"
  std::string origin() const;

  // {"event": name, "payload": payload} to every connected page. Thread-safe.
  void emit(std::string_view name, const Json& payload);
  // The same frame only to the pages in the application window (with `listening`, only to those
  // that listen to the event: plugin:event|listen {"event": name}); false when it reached none.
  enum class WindowPages { all, listening };
  bool emit_to_window(std::string_view name, const Json& payload,
                      WindowPages pages = WindowPages::all);
  // True when a connected page last reported that its window has the focus.
  bool page_focused() const;
  std::size_t page_count() const;

 private:
  explicit Server(std::shared_ptr<Hub> hub) : hub_(std::move(hub)) {}
  std::shared_ptr<Hub> hub_;
};

// The port range the page offers as previews; the bridge never takes a port in it.
inline constexpr std::uint16_t preview_ports_first = 3000;
inline constexpr std::uint16_t preview_ports_last = 9999;

}  // namespace kivo::shell
