// The link handles of a published board (task id to handle) and their text as the snapshot writes
// them (a compact JSON object, keys in order), derived once per published copy and shared by the
// snapshot and the bus pass. A new copy whose tasks have the same ids, titles and ages in the same
// order keeps them too: the handles follow from those alone.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kivo/core/board/records.hpp"
#include "kivo/core/tasks/link_handles.hpp"

namespace kivo::desktop {

struct LinkHandles {
  std::map<std::string, std::string> by_task;  // task id → handle
  std::string text;                            // by_task as compact JSON
};

class HandlesCache {
 public:
  // The handles of `board`, a published copy that never changes. Safe from any thread.
  std::shared_ptr<const LinkHandles> of(const std::shared_ptr<const core::AppState>& board);

 private:
  // What the handles follow from, per task in board order.
  struct Source {
    std::string id;
    std::string title;
    std::uint64_t created_at = 0;
  };

  std::mutex mutex_;
  std::weak_ptr<const core::AppState> board_;  // the copy they were derived from
  std::vector<Source> sources_;                // of that copy's tasks
  std::shared_ptr<const LinkHandles> handles_;
  core::HandleBases bases_;
};

}  // namespace kivo::desktop
