// A page as the bridge sees it, for terminal tests and benchmarks: it opens the WebSocket, takes
// the binary frames of its channels on a reader thread, acknowledges the bytes of each terminal
// with pty_shown in steps as the page's terminal pane does, and calls commands over a kept-alive
// HTTP connection.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

namespace kivo::terminal_test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

// The page's terminal pane acknowledges processed output in steps of this many bytes.
inline constexpr std::uint64_t page_ack_step = 131'072;

// One kept-alive HTTP/1.1 connection to the bridge, calling commands as the page does.
class CommandConnection {
 public:
  CommandConnection(std::uint16_t port, std::string token, std::string page)
      : port_(port), token_(std::move(token)), page_(std::move(page)), stream_(io_) {
    stream_.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port_));
    stream_.socket().set_option(tcp::no_delay(true));
  }

  struct Reply {
    unsigned status = 0;
    Json body;
  };

  // POST /ipc/<command> with the token, the page id and the JSON arguments.
  Reply call(const std::string& command, const Json& args) {
    http::request<http::string_body> req{http::verb::post, "/ipc/" + command, 11};
    req.set(http::field::host, "127.0.0.1:" + std::to_string(port_));
    req.set(http::field::content_type, "application/json");
    req.set("X-Kivo-Token", token_);
    req.set("X-Kivo-Page", page_);
    req.keep_alive(true);
    req.body() = args.dump();
    req.prepare_payload();
    http::write(stream_, req);
    http::response<http::string_body> res;
    http::read(stream_, buffer_, res);
    return Reply{res.result_int(), Json::parse(res.body(), nullptr, false)};
  }

 private:
  std::uint16_t port_;
  std::string token_, page_;
  asio::io_context io_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
};

class PageClient {
 public:
  // Opens /ws?t=<token>, names itself with `page_id` (a new page load; the same id again is a
  // reconnect of that page) and waits for the bridge's {"page": id}; frames are then taken on a
  // thread of its own.
  PageClient(std::uint16_t port, std::string token, std::string page_id = new_page_id())
      : port_(port), token_(std::move(token)), ws_(io_) {
    auto& socket = beast::get_lowest_layer(ws_);
    socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port_));
    socket.socket().set_option(tcp::no_delay(true));
    ws_.handshake("127.0.0.1:" + std::to_string(port_), "/ws?t=" + token_);
    ws_.text(true);
    ws_.write(asio::buffer(Json{{"page", page_id}}.dump()));
    for (;;) {
      beast::flat_buffer frame;
      ws_.read(frame);
      const auto message = Json::parse(beast::buffers_to_string(frame.data()), nullptr, false);
      // Held while another page is open: this page's user takes Kivo over.
      if (message.is_object() && message.value("elsewhere", false)) {
        ws_.write(asio::buffer(Json{{"use_here", true}}.dump()));
        continue;
      }
      if (message.is_object() && message.contains("page")) {
        page_ = message.at("page").get<std::string>();
        break;
      }
    }
    commands_.emplace(port_, token_, page_);
    acks_.emplace(port_, token_, page_);
    reader_ = std::thread([this] { read_frames(); });
    acker_ = std::thread([this] { send_acknowledgements(); });
  }
  ~PageClient() {
    ::shutdown(beast::get_lowest_layer(ws_).socket().native_handle(), SHUT_RDWR);
    reader_.join();
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    acks_due_.notify_all();
    acker_.join();
  }
  PageClient(const PageClient&) = delete;
  PageClient& operator=(const PageClient&) = delete;

  const std::string& page() const { return page_; }

  // A page-instance id as the page's script makes one when it starts.
  static std::string new_page_id() {
    static std::atomic<std::uint64_t> counter{0};
    return "test-page-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
  }

  // A command call from the page (not from the reader thread).
  CommandConnection::Reply call(const std::string& command, const Json& args) {
    return commands_->call(command, args);
  }

  // The terminal whose output comes on `channel`, acknowledged under its id.
  void watch(std::uint32_t channel, std::string terminal_id, bool keep_bytes = true) {
    std::lock_guard lock(mutex_);
    auto& c = channels_[channel];
    c.terminal = std::move(terminal_id);
    c.keep = keep_bytes;
  }
  // Acknowledge each terminal's output in steps of `bytes` (0: never acknowledge).
  void acknowledge_in_steps(std::uint64_t bytes) { ack_step_.store(bytes); }

  // Waits until `done` holds (checked under the client's lock after every frame); false after
  // `limit`.
  bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, done);
  }
  bool wait_for_text(std::uint32_t channel, const std::string& text,
                     std::chrono::milliseconds limit = 10s) {
    return wait_until([&] { return channels_[channel].bytes.find(text) != std::string::npos; },
                      limit);
  }
  bool wait_for_event(const std::string& name, const Json& payload,
                      std::chrono::milliseconds limit = 10s) {
    return wait_until(
        [&] {
          for (const auto& e : events_)
            if (e.value("event", "") == name && e.value("payload", Json()) == payload) return true;
          return false;
        },
        limit);
  }

  // Waits until `count` events of this name came.
  bool wait_for_events(const std::string& name, std::size_t count,
                       std::chrono::milliseconds limit = 10s) {
    return wait_until(
        [&] {
          std::size_t n = 0;
          for (const auto& e : events_) n += e.value("event", "") == name;
          return n >= count;
        },
        limit);
  }

  // What came on a channel so far.
  struct ChannelState {
    std::string terminal;
    bool keep = true;
    std::string bytes;
    std::uint64_t received = 0;  // bytes
    std::uint64_t acknowledged = 0;
    std::uint32_t frames = 0;
    bool indices_in_order = true;
  };
  ChannelState channel(std::uint32_t id) {
    std::lock_guard lock(mutex_);
    return channels_[id];
  }
  // Read under wait_until's lock only.
  ChannelState& channel_locked(std::uint32_t id) { return channels_[id]; }
  std::vector<Json> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  bool socket_closed() {
    std::lock_guard lock(mutex_);
    return closed_;
  }
  // Waits until the bridge closed the socket; false after `limit`.
  bool wait_for_close(std::chrono::milliseconds limit = 10s) {
    return wait_until([this] { return closed_; }, limit);
  }

 private:
  void read_frames() {
    beast::flat_buffer buffer;
    for (;;) {
      beast::error_code ec;
      buffer.consume(buffer.size());
      ws_.read(buffer, ec);
      if (ec) break;
      const std::string_view data(static_cast<const char*>(buffer.data().data()), buffer.size());
      if (ws_.got_binary() && data.size() >= 8)
        on_bytes(data);
      else
        on_text(data);
    }
    std::lock_guard lock(mutex_);
    closed_ = true;
    changed_.notify_all();
  }

  static std::uint32_t le32(std::string_view bytes) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes[i]);
    return v;
  }

  void on_bytes(std::string_view frame) {
    const std::uint32_t id = le32(frame.substr(0, 4));
    const std::uint32_t index = le32(frame.substr(4, 4));
    const std::string_view bytes = frame.substr(8);
    bool ack = false;
    {
      std::lock_guard lock(mutex_);
      auto& c = channels_[id];
      if (index != c.frames) c.indices_in_order = false;
      ++c.frames;
      c.received += bytes.size();
      if (c.keep) c.bytes.append(bytes);
      const std::uint64_t step = ack_step_.load();
      if (step > 0 && !c.terminal.empty() && c.received - c.acknowledged >= step) {
        due_acks_[c.terminal] += c.received - c.acknowledged;
        c.acknowledged = c.received;
        ack = true;
      }
    }
    changed_.notify_all();
    if (ack) acks_due_.notify_one();
  }

  // As the page's fetches: acknowledgements go out beside the reading, never holding it up.
  void send_acknowledgements() {
    std::unique_lock lock(mutex_);
    for (;;) {
      acks_due_.wait(lock, [this] { return stopping_ || !due_acks_.empty(); });
      if (stopping_) return;
      auto due = std::move(due_acks_);
      due_acks_.clear();
      lock.unlock();
      for (const auto& [terminal, bytes] : due)
        acks_->call("pty_shown", Json{{"id", terminal}, {"bytes", bytes}});
      lock.lock();
    }
  }

  void on_text(std::string_view text) {
    auto message = Json::parse(text, nullptr, false);
    std::lock_guard lock(mutex_);
    if (message.is_object() && message.contains("event")) events_.push_back(std::move(message));
    changed_.notify_all();
  }

  std::uint16_t port_;
  std::string token_;
  std::string page_;
  asio::io_context io_;
  websocket::stream<beast::tcp_stream> ws_;
  std::optional<CommandConnection> commands_;  // the test's calls
  std::optional<CommandConnection> acks_;      // the acknowledging thread's pty_shown
  std::atomic<std::uint64_t> ack_step_{page_ack_step};
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::uint32_t, ChannelState> channels_;
  std::vector<Json> events_;
  bool closed_ = false;
  std::map<std::string, std::uint64_t> due_acks_;  // by terminal id, not yet sent
  std::condition_variable acks_due_;
  bool stopping_ = false;
  std::thread reader_;
  std::thread acker_;
};

}  // namespace kivo::terminal_test
