// The link handles of a published board as the snapshot writes them (a compact JSON object, task
// id to handle, keys in order), derived once per published copy: a snapshot of the same copy
// reuses the text, and so does a new copy whose tasks have the same ids, titles and ages in the
// same order (the handles follow from those alone).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kivo/core/board/records.hpp"
#include "kivo/core/tasks/link_handles.hpp"

namespace kivo::desktop {

class HandlesText {
 public:
  // The text for `board`, a published copy that never changes. Safe from any thread.
  std::shared_ptr<const std::string> of(const std::shared_ptr<const core::AppState>& board);

 private:
  std::mutex mutex_;
  // What the handles follow from, per task in board order.
  struct Source {
    std::string id;
    std::string title;
    std::uint64_t created_at = 0;
    bool operator==(const Source&) const = default;
  };

  std::weak_ptr<const core::AppState> board_;  // the copy the text was derived from
  std::vector<Source> sources_;                // of that copy's tasks
  std::shared_ptr<const std::string> text_;
  core::HandleBases bases_;
};

}  // namespace kivo::desktop
