// Test fixture of the desktop's terminals: real programs started through start_terminal_session
// into App, a recording output channel, and waits on the events the handle recorded.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <thread>

#include "app/terminals.hpp"
#include "desktop_fixture.hpp"

namespace kivo::desktop::test {

using namespace std::chrono_literals;

// The page's channel of one terminal: every binary message in order.
class RecordingChannel : public Channel {
 public:
  void send(const Json&) override {}
  bool send_bytes(std::string_view bytes, pty::GiveBack) override {
    std::lock_guard lock(mutex_);
    bytes_ += bytes;
    changed_.notify_all();
    return true;
  }
  void end() override {}

  bool wait_for(std::string_view text, std::chrono::milliseconds limit = 10s) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return bytes_.find(text) != std::string::npos; });
  }
  std::string bytes() {
    std::lock_guard lock(mutex_);
    return bytes_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string bytes_;
};

inline core::AgentLaunch sh(std::string script) {
  return core::AgentLaunch{.program = "/bin/sh", .args = {"-c", std::move(script)}};
}

template <class F>
bool eventually(F condition, std::chrono::milliseconds limit = 10s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return condition();
}

class TerminalFixture : public DesktopFixture {
 public:
  using DesktopFixture::DesktopFixture;
  ~TerminalFixture() {
    pty::kill_all_sessions(*app().sessions);
    app().sessions->wait_until_idle(10s);
  }

  struct Started {
    Status status;
    RecordingChannel& out;
  };
  Started start(const std::string& terminal_id, const core::AgentLaunch& launch,
                std::optional<std::string> task_id = std::nullopt, bool track_activity = true,
                std::uint16_t cols = 80, std::uint16_t rows = 24) {
    auto channel = std::make_shared<RecordingChannel>();
    channels_.push_back(channel);
    return {start_terminal_session(handle_ptr(), app_ptr(), terminal_id, launch, cols, rows,
                                   channel, std::move(task_id), track_activity),
            *channel};
  }

  // The events of a name sent so far, in order.
  std::vector<Json> events(std::string_view name) {
    std::lock_guard lock(handle().mutex);
    std::vector<Json> found;
    for (const auto& [event, payload] : handle().events)
      if (event == name) found.push_back(payload);
    return found;
  }
  bool wait_event(std::string_view name, const Json& payload) {
    return eventually([&] {
      for (const auto& p : events(name))
        if (p == payload) return true;
      return false;
    });
  }
  bool registered(std::string_view terminal_id) {
    std::lock_guard lock(app().sessions->mutex);
    return pty::find_session(*app().sessions, terminal_id) != nullptr;
  }

  std::optional<AgentTerminal> agent_terminal(const std::string& task) {
    std::lock_guard lock(app().agent_terminals.mutex);
    auto it = app().agent_terminals.value.find(task);
    if (it == app().agent_terminals.value.end()) return std::nullopt;
    return it->second;
  }
  std::optional<pty::AgentActivity> activity(const std::string& task) {
    std::lock_guard lock(app().activity.mutex);
    auto it = app().activity.value.find(task);
    if (it == app().activity.value.end()) return std::nullopt;
    return it->second;
  }
  bool has_screen(const std::string& task) {
    std::lock_guard lock(app().screens.mutex);
    return app().screens.value.count(task) > 0;
  }

 private:
  std::deque<std::shared_ptr<RecordingChannel>> channels_;
};

inline Json exit_event(const std::string& id, std::optional<std::uint32_t> code) {
  return pty_exit_payload(id, code);
}
inline Json status_event(const std::string& task, const std::string& status) {
  return Json{{"task_id", task}, {"status", status}};
}

}  // namespace kivo::desktop::test
