// The WebSocket of one page: the handshake, the page's hello with its id, the write queue, the
// focus reports and the calls the page posts without waiting for their answers.
#include <fmt/format.h>

#include "hub.hpp"
#include "kivo/base/durations.hpp"

namespace kivo::shell {

namespace {

// The kernel's send buffer of a page's socket (it may round it up).
constexpr int page_send_buffer = 256 * 1024;

}  // namespace

bool valid_page_id(std::string_view id) {
  if (id.empty() || id.size() > max_page_id_length) return false;
  for (const char c : id) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::optional<std::string> page_hello_id(std::string_view text) {
  const auto message = parse_json_capped(text);
  if (!message.is_object()) return std::nullopt;
  const auto page = message.find("page");
  if (page == message.end() || !page->is_string()) return std::nullopt;
  const auto& id = page->get_ref<const std::string&>();
  if (!valid_page_id(id)) return std::nullopt;
  return id;
}

void PageSocket::run(http::request<http::empty_body> request) {
  websocket::stream_base::timeout timeout{};
  timeout.handshake_timeout = durations().bridge_idle;
  timeout.idle_timeout = durations().bridge_idle;
  timeout.keep_alive_pings = true;  // a live page answers pings, a vanished one times out
  ws_.set_option(timeout);
  ws_.set_option(websocket::stream_base::decorator([csp = hub_.csp](websocket::response_type& res) {
    res.set(http::field::server, "kivo");
    add_security_headers(res.base(), csp);
  }));
  ws_.read_message_max(1024 * 1024);
  // Each frame goes out whole in one write: split into 4 KiB fragments (the default), a terminal's
  // 32 KiB chunk costs eight writes.
  ws_.auto_fragment(false);
  // What the kernel holds for the page is written already and no longer served in turn: a small
  // send buffer keeps a terminal's keystroke echo from waiting behind megabytes of other output.
  beast::error_code ignored;
  beast::get_lowest_layer(ws_).socket().set_option(
      asio::socket_base::send_buffer_size(page_send_buffer), ignored);
  ws_.async_accept(request,
                   [self = shared_from_this()](beast::error_code ec) { self->on_accept(ec); });
}

void PageSocket::on_accept(beast::error_code ec) {
  if (ec) return end();
  // The page names itself first; a socket that never does is closed.
  hello_timer_.expires_after(durations().bridge_hello);
  hello_timer_.async_wait([self = shared_from_this()](beast::error_code ec) {
    if (!ec && self->id_.empty()) self->refuse_hello();
  });
  read();
}

void PageSocket::read() {
  ws_.async_read(
      in_, [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_read(ec); });
}

void PageSocket::on_read(beast::error_code ec) {
  if (ec) return end();
  const bool text = ws_.got_text();
  std::string data = beast::buffers_to_string(in_.data());
  in_.consume(in_.size());
  if (id_.empty()) {
    if (!text) return refuse_hello();
    return on_hello(data);
  }
  if (text) {
    const auto message = parse_json_capped(data);
    if (message.is_object()) {
      const auto focus = message.find("focus");
      if (focus != message.end() && focus->is_boolean()) {
        focused_.store(focus->get<bool>(), std::memory_order_release);
      }
      // The held page's user chose to use Kivo here: now it is this page's load.
      const auto use_here = message.find("use_here");
      if (held_ && use_here != message.end() && *use_here == true)
        return arrive(Hub::Arrival::load, true);
      // A held page runs nothing, as its calls with channels do not.
      if (!held_) run_posted(message);
    }
  }
  read();
}

void PageSocket::run_posted(const Json& message) {
  const auto command = message.find("post");
  const auto body = message.find("body");
  if (command == message.end() || !command->is_string() || body == message.end() ||
      !body->is_string() || !hub_.options.invoke)
    return;
  // Shell calls pass the grant table on their own road; a posted call is an application
  // command, and one that streams through a channel needs a caller that waits for it.
  const auto& name = command->get_ref<const std::string&>();
  if (name.starts_with("plugin:")) return;
  Call call = hub_.make_posted_call(name, id_);
  call.body = body->get<std::string>();
  read_json_body(call);
  if (channel_argument(call)) return;
  try {
    hub_.options.invoke(std::move(call));
  } catch (const std::exception& e) {
    hub_.log(fmt::format("bridge: the posted call {} failed: {}", name, e.what()));
  } catch (...) {
    hub_.log(fmt::format("bridge: the posted call {} failed", name));
  }
}

void PageSocket::on_hello(const std::string& text) {
  auto id = page_hello_id(text);
  if (!id) return refuse_hello();
  hello_timer_.cancel();
  id_ = *id;
  // The window keeps its rule: a new page of the window is always its page load.
  arrive(window_ ? Hub::Arrival::load : Hub::Arrival::may_hold, true);
}

void PageSocket::arrive(Hub::Arrival arrival, bool from_read) {
  const auto hello = hub_.add_page(id_, shared_from_this(), arrival);
  if (hello.held) {
    for (auto& call : hello.parked) {
      asio::post(call->timer.get_executor(), [call] { call->resume(); });
    }
    if (!held_) {
      held_ = true;
      enqueue(Frame{
          std::make_shared<const std::string>(Json{{"page", id_}, {"elsewhere", true}}.dump()),
          false,
          {},
          {}});
    }
    if (from_read) read();
    return;
  }
  held_ = false;
  if (!hello.registered) return end();  // the server is stopping
  if (hello.replaced) hello.replaced->end_later();
  // A new page kills every terminal before it hears that it may open new ones.
  if (hello.new_page && hub_.options.page_load) {
    try {
      hub_.options.page_load();
    } catch (const std::exception& e) {
      hub_.log(fmt::format("bridge: the page-load hook failed: {}", e.what()));
    }
  }
  enqueue(Frame{std::make_shared<const std::string>(Json{{"page", id_}}.dump()), false, {}, {}});
  // The events emitted since the page's first call, before any emitted after its registration
  // (those were posted to this strand, which runs them after this).
  for (auto& frame : hello.early) enqueue(std::move(frame));
  // The calls that came before the hello run now, after the page load.
  for (auto& call : hello.parked) {
    asio::post(call->timer.get_executor(), [call] { call->resume(); });
  }
  if (from_read) read();
}

void PageSocket::refuse_hello() {
  if (gone()) return;
  hello_timer_.cancel();
  ws_.async_close(websocket::close_code::policy_error,
                  [self = shared_from_this()](beast::error_code) { self->end(); });
}

void PageSocket::lose(Frame& frame) {
  if (!frame.lost) return;
  auto lost = std::move(frame.lost);
  frame.lost = nullptr;
  lost();
}

void PageSocket::send(Frame frame) {
  if (gone()) return lose(frame);
  asio::post(ws_.get_executor(), [self = shared_from_this(), frame = std::move(frame)]() mutable {
    self->enqueue(std::move(frame));
  });
}

void PageSocket::enqueue(Frame frame) {
  if (gone()) return lose(frame);
  if (queued_frames_ >= hub_.options.max_queued_frames ||
      queued_bytes_ + frame.data->size() > hub_.options.max_queued_bytes) {
    hub_.log(fmt::format("bridge: page {} does not keep up; its socket is closed", id_));
    lose(frame);
    end();
    return;
  }
  ++queued_frames_;
  queued_bytes_ += frame.data->size();
  if (frame.channel) {
    channel_frames_[*frame.channel].push_back(std::move(frame));
  } else {
    own_frames_.push_back(std::move(frame));
  }
  if (!writing_) write_next();
}

std::optional<Frame> PageSocket::take_next() {
  std::optional<Frame> next;
  if (!own_frames_.empty()) {
    next = std::move(own_frames_.front());
    own_frames_.pop_front();
    return next;
  }
  if (channel_frames_.empty()) return next;
  // The channel after the one served last, round the ring.
  auto turn = channel_frames_.upper_bound(last_channel_);
  if (turn == channel_frames_.end()) turn = channel_frames_.begin();
  last_channel_ = turn->first;
  next = std::move(turn->second.front());
  turn->second.pop_front();
  if (turn->second.empty()) channel_frames_.erase(turn);
  return next;
}

void PageSocket::write_next() {
  if (gone()) return;
  writing_ = take_next();
  if (!writing_) return;
  ws_.binary(writing_->binary);
  ws_.async_write(
      asio::buffer(*writing_->data),
      [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_write(ec); });
}

void PageSocket::on_write(beast::error_code ec) {
  --queued_frames_;
  queued_bytes_ -= writing_->data->size();
  if (ec) {
    lose(*writing_);
    return end();
  }
  writing_.reset();
  write_next();
}

void PageSocket::end() {
  if (gone_.exchange(true, std::memory_order_acq_rel)) return;
  focused_.store(false, std::memory_order_release);
  hello_timer_.cancel();
  if (!id_.empty()) hub_.remove_page(id_, this);
  // What never went out is lost; a frame being written stays (its write still points into it)
  // until the write completes, and is lost then if it failed.
  for (Frame& frame : own_frames_) lose(frame);
  for (auto& [channel, frames] : channel_frames_)
    for (Frame& frame : frames) lose(frame);
  own_frames_.clear();
  channel_frames_.clear();
  beast::error_code ignored;
  beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ignored);
  beast::get_lowest_layer(ws_).socket().close(ignored);
}

void PageSocket::arrive_later() {
  asio::post(ws_.get_executor(), [self = shared_from_this()] {
    if (self->held_ && !self->gone()) self->arrive(Hub::Arrival::may_hold, false);
  });
}

void PageSocket::end_later() {
  asio::post(ws_.get_executor(), [self = shared_from_this()] { self->end(); });
}

}  // namespace kivo::shell
