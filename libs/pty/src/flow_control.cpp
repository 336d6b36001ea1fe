// The output window: counting delivered chunks, acknowledgements and the close.
#include "kivo/pty/flow_control.hpp"

namespace kivo::pty {

void FlowControl::count(std::uint64_t bytes) {
  std::lock_guard lock(mutex_);
  unacked_ += bytes;
}

void FlowControl::wait_for_room() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return unacked_ <= flow_window_bytes || closed_; });
}

void FlowControl::count_and_wait(std::uint64_t bytes) {
  count(bytes);
  wait_for_room();
}

void FlowControl::acknowledge(std::uint64_t bytes) {
  {
    std::lock_guard lock(mutex_);
    unacked_ = bytes >= unacked_ ? 0 : unacked_ - bytes;
  }
  changed_.notify_all();
}

void FlowControl::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  changed_.notify_all();
}

std::uint64_t FlowControl::unacked() const {
  std::lock_guard lock(mutex_);
  return unacked_;
}

bool FlowControl::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

}  // namespace kivo::pty
