// The bridge server: start and stop, the hub's registries, events, and the call, responder and
// channel handles that commands hold.
#include <fcntl.h>
#include <pthread.h>
#include <sodium.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <fmt/format.h>

#include <boost/asio/strand.hpp>

#include "hub.hpp"
#include "kivo/base/durations.hpp"

namespace kivo::shell {

namespace {

// How many new pages at once may have events kept for them before their socket comes.
constexpr std::size_t max_early_pages = 8;

std::string json_text(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::strict);
}

std::string json_string(std::string_view text) {
  return Json(std::string(text)).dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string make_token() {
  unsigned char bytes[32];
  randombytes_buf(bytes, sizeof bytes);
  char hex[sizeof bytes * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
  sodium_memzero(bytes, sizeof bytes);
  return std::string(hex, sizeof bytes * 2);
}

// Answers through the server when it is still there; without it the answer goes nowhere.
bool answer_call(CallState& call, unsigned status, std::string body) {
  auto hub = call.hub.lock();
  if (!hub) return !call.answered.exchange(true, std::memory_order_acq_rel);
  return hub->deliver(call, status, std::move(body));
}

// The page socket a channel still reaches, with the server state that keeps it alive (declared
// first, released last).
struct LiveSocket {
  std::shared_ptr<Hub> hub;
  std::shared_ptr<PageSocket> socket;
};

// With the channel's mutex held: the page's socket, looked up again when the last one is gone
// (the page reconnected under the same id, or has no socket right now).
LiveSocket live_socket(ChannelState& state) {
  LiveSocket live{state.hub.lock(), nullptr};
  if (!live.hub || live.hub->closed.load(std::memory_order_acquire)) return {};
  live.socket = state.socket.lock();
  if (!live.socket || live.socket->gone()) {
    live.socket = live.hub->find_page(state.page);
    if (live.socket && live.socket->gone()) live.socket.reset();
    state.socket = live.socket;
  }
  return live;
}

}  // namespace

void close_on_exec(int fd) {
  const int flags = ::fcntl(fd, F_GETFD);
  if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

// --- Hub ------------------------------------------------------------------------------------

void Hub::log(std::string_view line) const {
  if (options.log) {
    options.log(line);
  } else {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
  }
}

void Hub::accept() {
  acceptor.async_accept(asio::make_strand(io), [this](beast::error_code ec, tcp::socket socket) {
    on_accept(ec, std::move(socket));
  });
}

void Hub::on_accept(beast::error_code ec, tcp::socket socket) {
  if (ec == asio::error::operation_aborted || !acceptor.is_open()) return;
  if (ec) {
    // Out of descriptors or memory: an accept at once would fail the same way, over and over.
    // The connections wait in the listen queue meanwhile.
    accept_pause.expires_after(durations().bridge_accept_pause);
    accept_pause.async_wait([this](beast::error_code wait_ec) {
      if (wait_ec || !acceptor.is_open()) return;
      accept();
    });
    return;
  }
  close_on_exec(socket.native_handle());
  // Frames and answers go out as soon as they are written: with Nagle's algorithm a small frame
  // waits for the page's acknowledgement of the previous one, which the page may delay.
  beast::error_code ignored;
  socket.set_option(tcp::no_delay(true), ignored);
  auto session = std::make_shared<HttpSession>(*this, std::move(socket));
  add_untrusted(session);
  session->start();
  accept();
}

void Hub::add_untrusted(const std::shared_ptr<HttpSession>& session) {
  std::vector<std::shared_ptr<HttpSession>> closing;
  {
    std::lock_guard lock(mutex);
    if (stopped) return;
    std::erase_if(untrusted, [](const std::weak_ptr<HttpSession>& w) { return w.expired(); });
    const std::size_t cap = std::max<std::size_t>(1, options.max_untrusted_connections);
    while (untrusted.size() >= cap) {
      if (auto oldest = untrusted.front().lock()) {
        oldest->untrusted_.reset();
        closing.push_back(std::move(oldest));
      }
      untrusted.pop_front();
    }
    session->untrusted_ = untrusted.insert(untrusted.end(), session);
  }
  for (auto& old : closing) asio::post(old->executor(), [old] { old->close(); });
}

void Hub::trust(HttpSession& session) {
  std::lock_guard lock(mutex);
  if (!session.untrusted_) return;
  untrusted.erase(*session.untrusted_);
  session.untrusted_.reset();
}

Call Hub::make_call(const std::shared_ptr<HttpSession>& session, std::string command) {
  auto state = std::make_shared<CallState>();
  state->hub = weak_from_this();
  state->session = session;
  state->command = command;
  {
    std::lock_guard lock(mutex);
    waiting.insert(session);
  }
  Call call;
  call.command = std::move(command);
  call.respond = Responder(std::move(state));
  call.hub_ = weak_from_this();
  return call;
}

Call Hub::make_posted_call(std::string command, std::string page) {
  auto state = std::make_shared<CallState>();
  state->hub = weak_from_this();
  state->command = command;
  Call call;
  call.command = std::move(command);
  call.page = std::move(page);
  call.respond = Responder(std::move(state));
  call.hub_ = weak_from_this();
  return call;
}

bool Hub::deliver(CallState& call, unsigned status, std::string body) {
  if (call.answered.exchange(true, std::memory_order_acq_rel)) return false;
  std::lock_guard lock(mutex);
  auto session = call.session.lock();
  if (!session || stopped) return true;
  waiting.erase(session);
  asio::post(session->executor(), [session, status, body = std::move(body)]() mutable {
    session->send_answer(status, std::move(body));
  });
  return true;
}

Hub::PageHello Hub::add_page(const std::string& id, const std::shared_ptr<PageSocket>& socket,
                             Arrival arrival) {
  std::lock_guard lock(mutex);
  PageHello hello;
  if (stopped) return hello;
  if (arrival == Arrival::may_hold && !seen_pages.contains(id)) {
    for (const auto& [other, weak] : pages) {
      const auto open = weak.lock();
      if (other == id || !open || open->gone()) continue;
      // A page load now would end the other page's terminals: its user decides first. What
      // the held page asked for meanwhile finds no socket.
      hello.held = true;
      const bool listed =
          std::any_of(held.begin(), held.end(), [&](const auto& w) { return w.lock() == socket; });
      if (!listed) held.push_back(socket);
      if (const auto waiting = parked.find(id); waiting != parked.end()) {
        hello.parked = std::move(waiting->second);
        parked.erase(waiting);
      }
      // A held page shows nothing of the board; it asks for it again when it arrives.
      early.erase(id);
      return hello;
    }
  }
  hello.registered = true;
  if (seen_pages.insert(id).second) {
    hello.new_page = true;
    seen_order.push_back(id);
    if (seen_order.size() > max_seen_pages) {
      seen_pages.erase(seen_order.front());
      listeners.erase(seen_order.front());
      seen_order.pop_front();
    }
  }
  auto& entry = pages[id];
  hello.replaced = entry.lock();
  entry = socket;
  if (const auto waiting = parked.find(id); waiting != parked.end()) {
    hello.parked = std::move(waiting->second);
    parked.erase(waiting);
  }
  // Taken under the same lock as the emits: each event is either here or sent to the socket.
  if (const auto kept = early.find(id); kept != early.end()) {
    if (kept->second.until >= std::chrono::steady_clock::now())
      hello.early = std::move(kept->second.frames);
    early.erase(kept);
  }
  return hello;
}

void Hub::expect_page(const std::string& id) {
  if (!valid_page_id(id)) return;
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard lock(mutex);
  if (stopped || seen_pages.contains(id) || early.contains(id)) return;
  std::erase_if(early, [&](const auto& kept) { return kept.second.until < now; });
  if (early.size() >= max_early_pages) {
    // The page expected longest ago makes room.
    early.erase(std::min_element(early.begin(), early.end(), [](const auto& a, const auto& b) {
      return a.second.until < b.second.until;
    }));
  }
  early[id].until = now + durations().bridge_hello;
}

std::vector<std::shared_ptr<PageSocket>> Hub::event_targets(const Frame& frame) {
  std::vector<std::weak_ptr<PageSocket>> weak;
  {
    std::lock_guard lock(mutex);
    weak.reserve(pages.size());
    for (const auto& [id, page] : pages) weak.push_back(page);
    if (!early.empty()) {
      const auto now = std::chrono::steady_clock::now();
      for (auto it = early.begin(); it != early.end();) {
        auto& kept = it->second;
        if (kept.until < now) {
          it = early.erase(it);
          continue;
        }
        if (kept.frames.size() >= options.max_queued_frames ||
            kept.bytes + frame.data->size() > options.max_queued_bytes) {
          log(fmt::format("bridge: too many events for page {} before its socket came; dropped",
                          it->first));
          it = early.erase(it);
          continue;
        }
        kept.bytes += frame.data->size();
        kept.frames.push_back(frame);
        ++it;
      }
    }
  }
  std::vector<std::shared_ptr<PageSocket>> strong;
  for (auto& page : weak) {
    if (auto p = page.lock()) strong.push_back(std::move(p));
  }
  return strong;
}

bool Hub::park(const std::shared_ptr<ParkedCall>& call) {
  std::lock_guard lock(mutex);
  if (stopped) return false;
  const auto it = pages.find(call->call.page);
  if (it != pages.end()) {
    const auto socket = it->second.lock();
    if (socket && !socket->gone()) return false;
  }
  parked[call->call.page].push_back(call);
  return true;
}

bool Hub::unpark(const std::shared_ptr<ParkedCall>& call) {
  std::lock_guard lock(mutex);
  const auto it = parked.find(call->call.page);
  if (it == parked.end()) return false;
  auto& calls = it->second;
  const auto found = std::find(calls.begin(), calls.end(), call);
  if (found == calls.end()) return false;
  calls.erase(found);
  if (calls.empty()) parked.erase(it);
  return true;
}

void Hub::remove_page(const std::string& id, const PageSocket* socket) {
  std::vector<std::shared_ptr<PageSocket>> waiting;
  {
    std::lock_guard lock(mutex);
    std::erase_if(held, [&](const std::weak_ptr<PageSocket>& w) {
      const auto page = w.lock();
      return !page || page.get() == socket;
    });
    const auto it = pages.find(id);
    if (it == pages.end()) return;
    const auto current = it->second.lock();
    if (current && current.get() != socket) return;
    pages.erase(it);
    for (const auto& [other, weak] : pages) {
      const auto open = weak.lock();
      if (open && !open->gone()) return;  // another page is still open
    }
    for (const auto& w : held)
      if (auto page = w.lock()) waiting.push_back(std::move(page));
    held.clear();
  }
  for (const auto& page : waiting) page->arrive_later();
}

void Hub::count_listener(const std::string& page, const std::string& event, int change) {
  std::lock_guard lock(mutex);
  if (!seen_pages.contains(page)) return;
  auto& events = listeners[page];
  int& count = events[event];
  count += change;
  if (count <= 0) events.erase(event);
  if (events.empty()) listeners.erase(page);
}

std::shared_ptr<PageSocket> Hub::find_page(const std::string& id) const {
  std::lock_guard lock(mutex);
  const auto it = pages.find(id);
  return it == pages.end() ? nullptr : it->second.lock();
}

std::vector<std::shared_ptr<PageSocket>> Hub::all_pages() const {
  std::vector<std::weak_ptr<PageSocket>> weak;
  {
    std::lock_guard lock(mutex);
    weak.reserve(pages.size());
    for (const auto& [id, page] : pages) weak.push_back(page);
  }
  std::vector<std::shared_ptr<PageSocket>> strong;
  for (auto& page : weak) {
    if (auto p = page.lock()) strong.push_back(std::move(p));
  }
  return strong;
}

CallState::~CallState() {
  if (answered.load(std::memory_order_acquire)) return;
  if (auto h = hub.lock()) {
    h->deliver(*this, 400, json_string(fmt::format("command {} ended without an answer", command)));
  }
}

// --- Responder ------------------------------------------------------------------------------

bool Responder::value(const Json& result) {
  if (!state_) return false;
  std::string text;
  try {
    text = json_text(result);
  } catch (const std::exception& e) {
    return answer_call(*state_, 400, json_string(e.what()));
  }
  return answer_call(*state_, 200, std::move(text));
}

bool Responder::text(std::string json_text) {
  return state_ && answer_call(*state_, 200, std::move(json_text));
}

bool Responder::error(std::string_view text) {
  return state_ && answer_call(*state_, 400, json_string(text));
}

bool Responder::not_found() {
  return state_ && answer_call(*state_, 404,
                               json_string(fmt::format("Command {} not found", state_->command)));
}

bool Responder::answered() const { return state_ && state_->answered.load(); }

// --- Call -----------------------------------------------------------------------------------

std::optional<std::string> Call::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (key == name) return value;
  }
  return std::nullopt;
}

Result<Channel> Call::channel(const Json& value) const {
  if (!value.is_object()) return fail("expected a channel");
  const auto it = value.find("__channel");
  if (it == value.end()) return fail("expected a channel");
  if (!it->is_number_unsigned()) {
    if (it->is_number_integer() && it->get<std::int64_t>() >= 0) {
      return channel(static_cast<std::uint64_t>(it->get<std::int64_t>()));
    }
    return fail("channel id out of range");
  }
  return channel(it->get<std::uint64_t>());
}

Result<Channel> Call::channel(std::uint64_t id) const {
  if (id > 0xffffffffu) return fail("channel id out of range");
  auto hub = hub_.lock();
  std::shared_ptr<PageSocket> socket = hub && !page.empty() ? hub->find_page(page) : nullptr;
  if (!socket || socket->gone()) return fail(fmt::format("no page socket for channel {}", id));
  auto state = std::make_shared<ChannelState>();
  state->hub = hub;
  state->page = page;
  state->socket = socket;
  state->id = static_cast<std::uint32_t>(id);
  return Channel(std::move(state));
}

// --- Channel --------------------------------------------------------------------------------

std::uint32_t Channel::id() const { return state_ ? state_->id : 0; }

bool Channel::send(const Json& message) {
  if (!state_) return false;
  std::lock_guard lock(state_->mutex);
  if (state_->ended) return false;
  const auto live = live_socket(*state_);
  if (!live.socket) return false;
  Json frame = Json::object();
  frame["channel"] = state_->id;
  frame["index"] = state_->next_index;
  frame["message"] = message;
  std::string text;
  try {
    text = json_text(frame);
  } catch (const std::exception&) {
    return false;  // not writable as JSON: nothing is sent and the index is not spent
  }
  ++state_->next_index;
  live.socket->send(
      Frame{std::make_shared<const std::string>(std::move(text)), false, state_->id, {}});
  return true;
}

bool Channel::send_bytes(std::string_view bytes, std::function<void()> lost) {
  if (!state_) return false;
  std::lock_guard lock(state_->mutex);
  if (state_->ended) return false;
  const auto live = live_socket(*state_);
  if (!live.socket) return false;
  // The header, then the bytes, each written once (a terminal's chunks are up to 32 KiB).
  std::string frame;
  frame.reserve(8 + bytes.size());
  const std::uint32_t head[2] = {state_->id, state_->next_index++};
  for (const std::uint32_t word : head) {
    for (int b = 0; b < 4; ++b) frame.push_back(static_cast<char>((word >> (8 * b)) & 0xff));
  }
  frame.append(bytes);
  live.socket->send(Frame{std::make_shared<const std::string>(std::move(frame)), true, state_->id,
                          std::move(lost)});
  return true;
}

void Channel::end() {
  if (!state_) return;
  std::lock_guard lock(state_->mutex);
  if (state_->ended) return;
  state_->ended = true;
  const auto live = live_socket(*state_);
  if (!live.socket) return;
  Json frame = Json::object();
  frame["channel"] = state_->id;
  frame["end"] = state_->next_index;
  live.socket->send(
      Frame{std::make_shared<const std::string>(frame.dump()), false, state_->id, {}});
}

bool Channel::open() const {
  if (!state_) return false;
  std::lock_guard lock(state_->mutex);
  return !state_->ended && live_socket(*state_).socket != nullptr;
}

// --- Server ---------------------------------------------------------------------------------

Result<std::unique_ptr<Server>> Server::start(ServerOptions options) {
  if (sodium_init() < 0) return fail("bridge: the random source cannot start");
  auto hub = std::make_shared<Hub>();
  hub->options = std::move(options);
  if (hub->options.threads == 0) hub->options.threads = 1;
  auto port = bind_port(*hub);
  if (!port) return std::move(port).take_error();
  hub->port = *port;
  hub->token = make_token();
  hub->host_ip = fmt::format("127.0.0.1:{}", hub->port);
  hub->host_name = fmt::format("localhost:{}", hub->port);
  hub->csp = content_security_policy(hub->port);
  hub->accept();
  for (unsigned i = 0; i < hub->options.threads; ++i) {
    hub->threads.emplace_back([h = hub.get()] {
      pthread_setname_np(pthread_self(), "kivo-bridge");
      for (;;) {
        try {
          h->io.run();
          return;
        } catch (const std::exception& e) {
          h->log(fmt::format("bridge: {}", e.what()));
        }
      }
    });
  }
  return std::unique_ptr<Server>(new Server(std::move(hub)));
}

Server::~Server() { stop(); }

void Server::stop() {
  if (!hub_) return;
  {
    std::lock_guard lock(hub_->mutex);
    if (hub_->stopped) return;
    hub_->stopped = true;
    hub_->closed.store(true, std::memory_order_release);
  }
  // No server thread runs after the join, so the listener and the sockets are closed from here.
  hub_->io.stop();
  for (auto& t : hub_->threads) {
    if (t.joinable()) t.join();
  }
  beast::error_code ignored;
  hub_->acceptor.close(ignored);
  const auto pages = hub_->all_pages();
  for (const auto& page : pages) page->end();  // the pages see their socket close
  std::unordered_set<std::shared_ptr<HttpSession>> waiting;
  std::map<std::string, std::vector<std::shared_ptr<ParkedCall>>> parked;
  {
    std::lock_guard lock(hub_->mutex);
    waiting.swap(hub_->waiting);
    parked.swap(hub_->parked);
    hub_->early.clear();
    hub_->pages.clear();
    hub_->untrusted.clear();
  }
  parked.clear();   // calls still waiting for their page are never run
  waiting.clear();  // a session waiting for an answer has no other owner: its connection closes
}

std::uint16_t Server::port() const { return hub_->port; }
const std::string& Server::token() const { return hub_->token; }
std::string Server::origin() const { return fmt::format("http://127.0.0.1:{}", hub_->port); }
std::string Server::page_address() const {
  return fmt::format("http://127.0.0.1:{}/#t={}", hub_->port, hub_->token);
}

namespace {

// The frame of an event; none when the payload cannot be written as JSON.
std::optional<Frame> event_frame(const Hub& hub, std::string_view name, const Json& payload) {
  Json frame = Json::object();
  frame["event"] = std::string(name);
  frame["payload"] = payload;
  try {
    return Frame{std::make_shared<const std::string>(json_text(frame)), false, {}, {}};
  } catch (const std::exception& e) {
    hub.log(fmt::format("bridge: event {} not sent: {}", name, e.what()));
    return std::nullopt;
  }
}

}  // namespace

void Server::emit(std::string_view name, const Json& payload) {
  const auto frame = event_frame(*hub_, name, payload);
  if (!frame || hub_->closed.load(std::memory_order_acquire)) return;
  for (const auto& page : hub_->event_targets(*frame)) page->send(*frame);
}

bool Server::emit_to_window(std::string_view name, const Json& payload, WindowPages pages) {
  const auto frame = event_frame(*hub_, name, payload);
  if (!frame || hub_->closed.load(std::memory_order_acquire)) return false;
  std::vector<std::shared_ptr<PageSocket>> reached;
  {
    std::lock_guard lock(hub_->mutex);
    for (const auto& [id, weak] : hub_->pages) {
      auto page = weak.lock();
      if (!page || !page->window() || page->gone()) continue;
      if (pages == WindowPages::listening) {
        const auto it = hub_->listeners.find(id);
        if (it == hub_->listeners.end() || !it->second.contains(std::string(name))) continue;
      }
      reached.push_back(std::move(page));
    }
  }
  for (const auto& page : reached) page->send(*frame);
  return !reached.empty();
}

bool Server::page_focused() const {
  for (const auto& page : hub_->all_pages()) {
    if (page->focused()) return true;
  }
  return false;
}

std::size_t Server::page_count() const { return hub_->all_pages().size(); }

}  // namespace kivo::shell
