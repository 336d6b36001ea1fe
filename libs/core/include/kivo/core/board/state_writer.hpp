// StateWriter: the writer of state.json for a board that is saved again and again. It keeps,
// beside the bytes it wrote last, a copy of every record they hold, and on the next write reuses
// the bytes of each record equal to the one written before instead of printing it again. The
// text is always exactly write_app_state's.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "kivo/core/board/records.hpp"

namespace kivo::core {

// Where a record's bytes stand in a text.
struct TextSpan {
  std::size_t at = 0;
  std::size_t size = 0;
};

// Which of the state's lists may differ from the ones written last. A list marked unchanged is
// the same, record for record, as the last write's: its records are not compared again.
struct ListsChanged {
  bool projects = true;
  bool tasks = true;
  bool links = true;
};

// Not synchronised: one write at a time (the board's lock, or the one save of a state file).
class StateWriter {
 public:
  // The bytes of write_app_state(state), shared and never changed afterwards.
  std::shared_ptr<const std::string> write(const AppState& state, ListsChanged changed = {});

  // The records of one list as last written, each with where its bytes stand in the last text;
  // and where they stood in the text before it, with which of them the last text reused from
  // their own place there (the same record at the same index, so the same bytes). The list's
  // bytes between its brackets stand at `region`; `region_as_before` when the text before held
  // the same bytes at the same place.
  template <class R>
  struct Kept {
    std::vector<R> records;
    std::vector<TextSpan> spans;
    std::vector<TextSpan> spans_before;
    std::vector<bool> same_before;
    TextSpan region;
    bool region_as_before = false;
  };

 private:
  std::shared_ptr<std::string> last_;   // none before the first write
  std::shared_ptr<std::string> spare_;  // the text before it, its memory reused when let go
  Kept<Project> projects_;
  Kept<Task> tasks_;
  Kept<Link> links_;
  Kept<Settings> settings_;  // one record
};

}  // namespace kivo::core
