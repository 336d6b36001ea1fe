// EnterTimer: the one thread that presses Enter in terminals a while after a paste was typed
// into them, owned by App.
//
// Lifecycle: idle -> running (the first press asked for starts the thread "bus-enter") ->
// stopped (stop(), at exit), never back. stop() wakes the thread, which drops every press still
// due without writing it, and joins it; a press asked for after stop() is refused. Presses are
// written in the order they fall due; one whose terminal has closed meanwhile fails quietly.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "kivo/pty/session.hpp"

namespace kivo::desktop {

class EnterTimer {
 public:
  explicit EnterTimer(std::shared_ptr<pty::SessionRegistry> sessions)
      : sessions_(std::move(sessions)) {}
  ~EnterTimer() { stop(); }
  EnterTimer(const EnterTimer&) = delete;
  EnterTimer& operator=(const EnterTimer&) = delete;

  // Writes a lone "\r" into the terminal `after` from now. False when stopped, or when the
  // thread cannot be started.
  bool press_after(std::string terminal_id, std::chrono::milliseconds after);

  // Drops the presses still due and joins the thread. Never from the timer's own thread.
  void stop();

 private:
  using Clock = std::chrono::steady_clock;
  void run();

  const std::shared_ptr<pty::SessionRegistry> sessions_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::multimap<Clock::time_point, std::string> due_;  // under mutex_
  bool started_ = false;                               // under mutex_
  bool stopping_ = false;                              // under mutex_
  std::thread thread_;
};

}  // namespace kivo::desktop
