// One HTTP/1.1 connection of the bridge: the checks of every request, static files, calls and
// their answers, and the hand-over of a WebSocket upgrade.
#include <algorithm>

#include <boost/algorithm/string/predicate.hpp>

#include <fmt/format.h>

#include "hub.hpp"
#include "kivo/base/durations.hpp"
#include "kivo/shell/grants.hpp"

namespace kivo::shell {

namespace {

constexpr std::size_t header_limit = 64 * 1024;
constexpr std::size_t body_read_size = 64 * 1024;
constexpr std::string_view token_header = "X-Kivo-Token";

// True when the call cannot do its work before its page's socket is there: it passes a channel
// (a top-level argument {"__channel": id}) or it listens to an event for the page.
bool needs_page_socket(const Call& call) {
  if (call.page.empty()) return false;
  if (call.command == "plugin:event|listen" || call.command == "plugin:event|unlisten") return true;
  if (call.kind != BodyKind::json_object) return false;
  for (const auto& [key, value] : call.args.items()) {
    if (value.is_object() && value.contains("__channel")) return true;
  }
  return false;
}

bool is_octet_stream(std::string_view content_type) {
  const auto semi = content_type.find(';');
  std::string_view type = content_type.substr(0, semi);
  while (!type.empty() && type.back() == ' ') type.remove_suffix(1);
  return boost::algorithm::iequals(type, "application/octet-stream");
}

}  // namespace

std::optional<Json> channel_argument(const Call& call) {
  if (call.kind != BodyKind::json_object) return std::nullopt;
  for (const auto& [key, value] : call.args.items()) {
    if (value.is_object() && value.contains("__channel")) return value.at("__channel");
  }
  return std::nullopt;
}

void read_json_body(Call& call) {
  call.args = parse_json_capped(call.body, &call.duplicate);
  if (call.args.is_discarded()) {
    call.kind = BodyKind::not_json;
    call.args = nullptr;
  } else {
    call.kind = call.args.is_object() ? BodyKind::json_object : BodyKind::json_other;
  }
}

void HttpSession::start() { read_header(); }

void HttpSession::read_header() {
  header_.emplace();
  header_->header_limit(header_limit);
  header_->body_limit(boost::none);  // the size is checked once the call is known
  body_.reset();
  stream_.expires_after(durations().bridge_idle);
  http::async_read_header(
      stream_, buffer_, *header_,
      [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_header(ec); });
}

http::response<http::string_body> HttpSession::response(http::status status,
                                                        std::string content_type,
                                                        std::string body) const {
  http::response<http::string_body> res{status, version_};
  res.set(http::field::server, "kivo");
  res.set(http::field::content_type, std::move(content_type));
  res.set(http::field::cache_control, "no-store");
  add_security_headers(res.base(), hub_.csp);
  res.body() = std::move(body);
  return res;
}

void HttpSession::refuse(http::status status, std::string_view text) {
  const bool unread = body_ ? !body_->is_done() : (header_ && !header_->is_done());
  write(response(status, "text/plain; charset=utf-8", std::string(text)), unread);
}

void HttpSession::on_header(beast::error_code ec) {
  if (ec) return close();
  auto& req = header_->get();
  version_ = req.version();
  keep_alive_ = req.keep_alive();

  // One Host, one Origin, one token: with two, the checks below would read only the first,
  // and whatever reads the request after them might take the other.
  if (req.count(http::field::host) > 1 || req.count(http::field::origin) > 1 ||
      req.count(token_header) > 1) {
    return refuse(http::status::bad_request, "bad request");
  }

  // Who may call: only this server's own host names, and only the page's own origin.
  const std::string_view host = req[http::field::host];
  if (host != hub_.host_ip && host != hub_.host_name) {
    return refuse(http::status::forbidden, "forbidden");
  }
  if (req.find(http::field::origin) != req.end()) {
    const std::string_view origin = req[http::field::origin];
    if (origin != fmt::format("http://{}", host))
      return refuse(http::status::forbidden, "forbidden");
  }

  const std::string_view target = req.target();
  const auto question = target.find('?');
  const std::string_view path = target.substr(0, question);
  const std::string_view query =
      question == std::string_view::npos ? std::string_view() : target.substr(question + 1);

  if (websocket::is_upgrade(req)) {
    const auto given = query_param(query, "t");
    if (path != "/ws" || !given || !token_matches(*given, hub_.token)) {
      return refuse(http::status::forbidden, "forbidden");
    }
    hub_.trust(*this);
    stream_.expires_never();
    const std::string_view agent = req[http::field::user_agent];
    const bool window = !hub_.options.window_user_agent.empty() &&
                        agent.find(hub_.options.window_user_agent) != std::string_view::npos;
    std::make_shared<PageSocket>(hub_, std::move(stream_), window)->run(header_->release());
    return;
  }

  if (req.method() == http::verb::post && path.starts_with("/ipc/")) {
    if (!token_matches(req[token_header], hub_.token)) {
      return refuse(http::status::forbidden, "forbidden");
    }
    hub_.trust(*this);
    const std::size_t body_limit =
        is_octet_stream(req[http::field::content_type]) ? max_raw_body_bytes : max_json_body_bytes;
    if (const auto length = header_->content_length(); length && *length > body_limit) {
      return refuse(http::status::payload_too_large, "request body too large");
    }
    const bool expects_continue =
        boost::algorithm::iequals(req[http::field::expect], "100-continue");
    // Beast reads as much as the buffer has room for, at least 512 bytes: room for the body,
    // up to one 64 KiB read at a time, saves a read and its wake-up for every 512 bytes of it.
    if (const auto length = header_->content_length(); length && *length > 0) {
      buffer_.reserve(std::min<std::size_t>(
          buffer_.size() + std::min<std::size_t>(*length, body_read_size), buffer_.max_size()));
    }
    body_.emplace(std::move(*header_));
    body_->body_limit(body_limit);
    stream_.expires_after(durations().bridge_idle);
    if (expects_continue) {
      // Tools such as curl wait for this before they send a large body.
      auto go_on =
          std::make_shared<http::response<http::empty_body>>(http::status::continue_, version_);
      http::async_write(stream_, *go_on,
                        [self = shared_from_this(), go_on](beast::error_code ec, std::size_t) {
                          if (ec) return self->close();
                          self->read_body();
                        });
      return;
    }
    read_body();
    return;
  }

  if (req.method() == http::verb::get) {
    // A GET that carries a body is answered and the connection ends, unread body and all.
    return serve_static(req, path);
  }
  if (req.method() == http::verb::post) return refuse(http::status::not_found, "not found");
  return refuse(http::status::method_not_allowed, "method not allowed");
}

void HttpSession::read_body() {
  http::async_read(
      stream_, buffer_, *body_,
      [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_body(ec); });
}

void HttpSession::serve_static(const http::request<http::empty_body>& req, std::string_view path) {
  // Serving the page document starts nothing: it needs no token, so any local process or
  // another site's frame could request it. A page load is told by the page's hello on its
  // authenticated WebSocket.
  const std::string file = path == "/" ? std::string("/index.html") : std::string(path);
  const Asset* found = nullptr;
  for (const auto& asset : hub_.options.assets) {
    if (asset.path == file) {
      found = &asset;
      break;
    }
  }
  if (!found) return refuse(http::status::not_found, "not found");
  const bool pass_through = accepts_brotli(req[http::field::accept_encoding]);
  std::string body;
  if (pass_through) {
    body.assign(found->brotli);
  } else {
    auto bytes = brotli_decompress(found->brotli);
    if (!bytes) {
      hub_.log(fmt::format("bridge: {}: {}", file, bytes.error()));
      return refuse(http::status::internal_server_error, "asset unreadable");
    }
    body = std::move(bytes).value();
  }
  auto res =
      response(http::status::ok,
               found->content_type.empty() ? "application/octet-stream" : found->content_type,
               std::move(body));
  // Files under /assets/ carry their content hash in their names; the document and anything
  // else is asked again each time.
  res.set(http::field::cache_control,
          file.starts_with("/assets/") ? "public, max-age=31536000, immutable" : "no-cache");
  res.set(http::field::vary, "Accept-Encoding");
  if (pass_through) res.set(http::field::content_encoding, "br");
  write(std::move(res), !header_->is_done());
}

void HttpSession::on_body(beast::error_code ec) {
  if (ec == http::error::body_limit) {
    return refuse(http::status::payload_too_large, "request body too large");
  }
  if (ec) return close();
  stream_.expires_never();  // a call may take its time
  auto& req = body_->get();
  std::string_view raw_name = req.target();
  raw_name = raw_name.substr(0, raw_name.find('?'));
  raw_name.remove_prefix(std::string_view("/ipc/").size());
  auto name = percent_decode(raw_name);

  Call call = hub_.make_call(shared_from_this(), name ? *name : std::string(raw_name));
  call.body = std::move(req.body());
  if (is_octet_stream(req[http::field::content_type])) {
    call.kind = BodyKind::raw;
  } else {
    read_json_body(call);
  }
  for (const auto& field : req) {
    std::string key(field.name_string());
    for (auto& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (!key.starts_with("x-") || key == "x-kivo-token") continue;
    if (key == "x-kivo-page") call.page = std::string(field.value());
    call.headers.emplace_back(std::move(key), std::string(field.value()));
  }
  // A new page asks for its snapshot before its socket has said which page it is: what is
  // emitted from here on waits for that socket, so that no change after the snapshot is lost.
  if (!call.page.empty()) hub_.expect_page(call.page);

  // A page sends such a call as soon as its socket is open, and its hello may reach us a
  // moment after the call: the call waits for it (the page load runs first).
  if (needs_page_socket(call)) {
    auto parked =
        std::make_shared<ParkedCall>(std::move(call), stream_.get_executor(),
                                     // The hub's waiting set keeps the session until the call is
                                     // answered or the server stops (then the call never runs).
                                     [weak = weak_from_this()](Call c) {
                                       if (auto self = weak.lock()) self->dispatch(std::move(c));
                                     });
    if (hub_.park(parked)) {
      parked->timer.expires_after(durations().bridge_page_wait);
      parked->timer.async_wait([parked, hub = &hub_](beast::error_code ec) {
        if (ec == asio::error::operation_aborted) return;
        // The page did not come: a call with a channel is refused (dispatch), others run.
        if (hub->unpark(parked)) parked->resume();
      });
      return;
    }
    call = std::move(parked->call);
  }
  dispatch(std::move(call));
}

void HttpSession::dispatch(Call call) {
  if (call.command.starts_with("plugin:")) return handle_shell_call(std::move(call));
  if (!hub_.options.invoke) {
    call.respond.not_found();
    return;
  }
  // A channel whose page has no socket would take the call's output nowhere: nothing runs.
  if (const auto channel = channel_argument(call)) {
    const auto socket = call.page.empty() ? nullptr : hub_.find_page(call.page);
    if (!socket || socket->gone()) {
      call.respond.error(fmt::format("no page socket for channel {}", channel->dump()));
      return;
    }
  }
  Responder responder = call.respond;
  try {
    hub_.options.invoke(std::move(call));
  } catch (const std::exception& e) {
    responder.error(e.what());
  } catch (...) {
    responder.error("command failed");
  }
}

void HttpSession::handle_shell_call(Call call) {
  const std::string identifier = call.command;
  if (!shell_call_allowed(identifier, hub_.options.window_label)) {
    call.respond.error(fmt::format("{} not allowed", identifier));
    return;
  }
  if (hub_.options.shell_call) {
    try {
      if (hub_.options.shell_call(call)) return;
    } catch (const std::exception& e) {
      call.respond.error(e.what());
      return;
    } catch (...) {
      call.respond.error(fmt::format("{} failed", identifier));
      return;
    }
  }
  // The answers without a window (a page in a browser).
  const std::string_view command = std::string_view(identifier).substr(identifier.find('|') + 1);
  const std::string_view group = std::string_view(identifier).substr(7, identifier.find('|') - 7);
  if (group == "app") {
    if (command == "version" || command == "shell_version") {
      call.respond.value(hub_.options.app.version);
    } else if (command == "name") {
      call.respond.value(hub_.options.app.name);
    } else if (command == "identifier") {
      call.respond.value(hub_.options.app.identifier);
    } else {
      call.respond.value(nullptr);
    }
    return;
  }
  if (group == "dialog") {
    call.respond.error("dialogs need the application window");
    return;
  }
  if (group == "event" && (command == "listen" || command == "unlisten")) {
    // Events reach every page anyway; what a page listens to matters for the window's close
    // request, which waits only for a page that has a handler.
    if (call.args.is_object()) {
      const auto event = call.args.find("event");
      if (event != call.args.end() && event->is_string()) {
        hub_.count_listener(call.page, event->get<std::string>(), command == "listen" ? 1 : -1);
      }
    }
    if (command == "listen") {
      call.respond.value(hub_.next_listener.fetch_add(1));
    } else {
      call.respond.value(nullptr);
    }
    return;
  }
  call.respond.value(nullptr);
}

void HttpSession::send_answer(unsigned status, std::string body) {
  write(response(static_cast<http::status>(status), "application/json", std::move(body)), false);
}

void HttpSession::write(http::response<http::string_body> res, bool body_unread) {
  if (body_unread) keep_alive_ = false;
  res.keep_alive(keep_alive_);
  res.prepare_payload();
  out_ = std::make_shared<http::response<http::string_body>>(std::move(res));
  stream_.expires_after(durations().bridge_idle);
  http::async_write(stream_, *out_,
                    [self = shared_from_this(), body_unread](beast::error_code ec, std::size_t) {
                      self->out_.reset();
                      if (ec) return self->close();
                      if (body_unread) return self->drain();
                      if (!self->keep_alive_) return self->close();
                      self->read_header();
                    });
}

void HttpSession::drain() {
  // The peer may still be sending the refused body: read and drop it for a while, so that it
  // sees the answer instead of a reset connection.
  beast::error_code ec;
  stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
  buffer_.consume(buffer_.size());
  drain_buffer_.resize(64 * 1024);
  stream_.expires_after(durations().bridge_drain);
  drain_more();
}

void HttpSession::drain_more() {
  stream_.async_read_some(asio::buffer(drain_buffer_),
                          [self = shared_from_this()](beast::error_code ec, std::size_t) {
                            if (ec) return self->close();
                            self->drain_more();
                          });
}

void HttpSession::close() {
  beast::error_code ec;
  stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
  stream_.close();
}

}  // namespace kivo::shell
