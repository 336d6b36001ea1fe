// FlowControl: the output window of one terminal session — bytes sent to the page and not yet
// acknowledged, and whether the session was closed — shared by its reader, its waiter and the
// commands.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace kivo::pty {

// The most a reader leaves unacknowledged before it waits (exactly this much does not wait).
inline constexpr std::uint64_t flow_window_bytes = 1'048'576;

// Lifecycle: starts open with nothing unacknowledged; close() moves it to closed for good, after
// which the reader never waits again. The condition variable has one waiter, the reader.
class FlowControl {
 public:
  // The reader: counts a chunk it is about to deliver (count), then waits while more than the
  // window is unacknowledged and the flow is open (wait_for_room); count_and_wait does both. A
  // chunk that never reached the page is given back with acknowledge, so only what the page
  // can acknowledge stays counted.
  void count(std::uint64_t bytes);
  void wait_for_room();
  void count_and_wait(std::uint64_t bytes);
  // The page drew `bytes`: lowers the count, never below 0, and wakes the reader.
  void acknowledge(std::uint64_t bytes);
  // The session was closed or its program ended: the reader goes on without waiting.
  void close();

  std::uint64_t unacked() const;
  bool closed() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t unacked_ = 0;
  bool closed_ = false;
};

}  // namespace kivo::pty
