// ReadSlot: the running task_changes or task_diff read, so that a read for another task takes
// over and the older one's helper reads are abandoned.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace kivo::core {

class CancelToken;

// The task of the last read that took the slot and its cancel token. Starts empty and is never
// emptied again: the last pair stays until a read for another task replaces it.
class ReadSlot {
 public:
  // The token under which a read of the task runs: the slot's own when it holds the same task
  // (the two reads share it); otherwise the slot's old token is cancelled (flag first, then every
  // waiter woken) and a fresh one takes its place.
  std::shared_ptr<CancelToken> supersede(std::string_view task_id);

 private:
  std::mutex mutex_;
  std::optional<std::pair<std::string, std::shared_ptr<CancelToken>>> current_;
};

inline std::shared_ptr<CancelToken> supersede_git_read(ReadSlot& slot, std::string_view task_id) {
  return slot.supersede(task_id);
}

// The run's two slots: one for task_changes, one for task_diff.
ReadSlot& changes_read_slot();
ReadSlot& diff_read_slot();

}  // namespace kivo::core
