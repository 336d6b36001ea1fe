// SnapshotLists: the compact text of the board's project and task lists, the bulk of every
// snapshot the page asks for, kept between snapshots. A board published again without a change
// reuses the texts as they are; after a change each list is written again through the bytes of
// its unchanged records, and only the records that changed are printed.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kivo/core/board/records.hpp"
#include "kivo/core/board/state_writer.hpp"

namespace kivo::core {

class SnapshotLists {
 public:
  // The compact JSON arrays of a board's lists: the bytes of to_json(list).dump().
  struct Texts {
    std::shared_ptr<const std::string> projects;
    std::shared_ptr<const std::string> tasks;
    // The copy the texts were kept for before, when this call replaced it: freeing a whole board
    // takes a while, so the caller lets it go once its answer is on its way.
    std::shared_ptr<const AppState> replaced;
  };

  // The texts of `board`, a published copy that never changes. Safe from any thread; one call
  // writes at a time and the others wait for its texts.
  Texts of(const std::shared_ptr<const AppState>& board);

 private:
  std::mutex mutex_;
  std::shared_ptr<const AppState> board_;  // the copy the texts were written from
  Texts texts_;
  std::vector<TextSpan> project_spans_;  // where each record stands in its list's text
  std::vector<TextSpan> task_spans_;
};

}  // namespace kivo::core
