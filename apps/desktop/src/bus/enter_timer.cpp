// The thread that writes the Enter of each paste once its delay has passed.
#include "bus/enter_timer.hpp"

#include <system_error>
#include <vector>

#include "crash/thread_names.hpp"

namespace kivo::desktop {

bool EnterTimer::press_after(std::string terminal_id, std::chrono::milliseconds after) {
  std::lock_guard lock(mutex_);
  if (stopping_) return false;
  if (!started_) {
    try {
      thread_ = spawn_named_thread("bus-enter", [this] { run(); });
    } catch (const std::system_error&) {
      return false;
    }
    started_ = true;
  }
  due_.emplace(Clock::now() + after, std::move(terminal_id));
  changed_.notify_all();
  return true;
}

void EnterTimer::stop() {
  std::thread thread;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    due_.clear();
    thread = std::move(thread_);
    changed_.notify_all();
  }
  if (thread.joinable()) thread.join();
}

void EnterTimer::run() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    if (due_.empty()) {
      changed_.wait(lock);
      continue;
    }
    const auto next = due_.begin()->first;
    if (Clock::now() < next) {
      changed_.wait_until(lock, next);
      continue;
    }
    // Every press due by now, written with the lock released (a write may wait on a program
    // that is slow to read; a new press can be asked for meanwhile).
    std::vector<std::string> presses;
    const auto now = Clock::now();
    while (!due_.empty() && due_.begin()->first <= now) {
      presses.push_back(std::move(due_.begin()->second));
      due_.erase(due_.begin());
    }
    lock.unlock();
    for (const auto& id : presses) (void)pty::write_to_session(*sessions_, id, "\r");
    lock.lock();
  }
}

}  // namespace kivo::desktop
