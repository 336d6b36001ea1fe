// Test fixture of the terminal sessions: hooks that record a session's output and its end, with
// waits on them, and helpers to start a real shell and to look at processes.
#pragma once

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "kivo/pty/session.hpp"

namespace kivo::pty::test {

using namespace std::chrono_literals;

// Records what the hooks of one session saw.
class Recorder {
 public:
  OutputHook output_hook() {
    return [this](std::string_view chunk, GiveBack) {
      std::lock_guard lock(mutex_);
      output_ += chunk;
      ++chunks_;
      largest_chunk_ = std::max(largest_chunk_, chunk.size());
      changed_.notify_all();
      return true;
    };
  }
  ExitHook exit_hook() {
    return [this](std::optional<std::uint32_t> code) {
      std::lock_guard lock(mutex_);
      exited_ = true;
      code_ = code;
      changed_.notify_all();
    };
  }

  // Waits until the output holds `text`; false after `limit`.
  bool wait_for(std::string_view text, std::chrono::milliseconds limit = 10s) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return output_.find(text) != std::string::npos; });
  }
  // Waits until at least `bytes` of output arrived.
  bool wait_for_bytes(std::size_t bytes, std::chrono::milliseconds limit = 10s) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return output_.size() >= bytes; });
  }
  bool wait_exit(std::chrono::milliseconds limit = 10s) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return exited_; });
  }

  std::string output() {
    std::lock_guard lock(mutex_);
    return output_;
  }
  std::size_t bytes() {
    std::lock_guard lock(mutex_);
    return output_.size();
  }
  std::size_t largest_chunk() {
    std::lock_guard lock(mutex_);
    return largest_chunk_;
  }
  bool exited() {
    std::lock_guard lock(mutex_);
    return exited_;
  }
  std::optional<std::uint32_t> code() {
    std::lock_guard lock(mutex_);
    return code_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string output_;
  std::size_t chunks_ = 0;
  std::size_t largest_chunk_ = 0;
  bool exited_ = false;
  std::optional<std::uint32_t> code_;
};

inline core::AgentLaunch sh(std::string script) {
  return core::AgentLaunch{.program = "/bin/sh", .args = {"-c", std::move(script)}};
}

// An interactive bash without start-up files: job control on, so its background jobs get
// process groups of their own.
inline core::AgentLaunch interactive_bash() {
  return core::AgentLaunch{
      .program = "bash", .args = {"--norc", "--noprofile", "-i"}, .env = {{"PS1", "$ "}}};
}

// Whether a process runs (a zombie, whose parent did not reap it yet, does not).
inline bool process_running(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  if (text.empty()) return false;
  const auto close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

// Polls until the condition holds; false after `limit`.
template <class F>
bool eventually(F condition, std::chrono::milliseconds limit = 10s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return condition();
}

inline pid_t session_pid(SessionRegistry& registry, std::string_view id) {
  std::lock_guard lock(registry.mutex);
  auto session = find_session(registry, id);
  return session ? session->pid() : -1;
}

// A registry and an early-closed set, and a recorder for every spawn. At the end every session
// is killed and waited for, before the recorders go.
struct Sessions {
  std::shared_ptr<SessionRegistry> registry;
  std::shared_ptr<EarlyClosed> early_closed = std::make_shared<EarlyClosed>();
  std::deque<Recorder> recorders;

  explicit Sessions(ThreadStarter start = start_named_thread)
      : registry(std::make_shared<SessionRegistry>(std::move(start))) {}
  ~Sessions() {
    kill_all_sessions(*registry);
    registry->wait_until_idle(10s);
  }

  struct Spawned {
    Status status;
    Recorder& out;
  };
  Spawned spawn(const std::string& id, const core::AgentLaunch& launch, std::uint16_t cols = 80,
                std::uint16_t rows = 24) {
    Recorder& recorder = recorders.emplace_back();
    return {spawn_pty_session(registry, early_closed, id, launch, cols, rows,
                              recorder.output_hook(), recorder.exit_hook()),
            recorder};
  }
  Status write(std::string_view id, std::string_view bytes) {
    return write_to_session(*registry, id, bytes);
  }
  void kill(std::string_view id) { kill_terminal(*registry, *early_closed, id); }
  bool registered(std::string_view id) {
    std::lock_guard lock(registry->mutex);
    return find_session(*registry, id) != nullptr;
  }
  pid_t pid(std::string_view id) { return session_pid(*registry, id); }
};

}  // namespace kivo::pty::test
