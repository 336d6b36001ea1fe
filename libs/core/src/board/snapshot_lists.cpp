// The kept list texts of the snapshot: reused whole for the same published copy, else written
// again through the bytes of the records equal to the ones of the copy before.
#include "kivo/core/board/snapshot_lists.hpp"

#include <algorithm>
#include <utility>

#include "kivo/core/board/json_text.hpp"
#include "record_reuse.hpp"

namespace kivo::core {

namespace {

// Writes `records` as a compact array, reusing the bytes of the earlier list's equal records;
// `spans` is replaced by where each record stands in the new text. A list whose records all
// equal the earlier ones in the same order keeps the earlier text as it is.
template <class R>
std::shared_ptr<const std::string> write_list(const std::vector<R>* old_records,
                                              std::vector<TextSpan>& spans,
                                              const std::shared_ptr<const std::string>& old,
                                              const std::vector<R>& records,
                                              std::size_t expected_per_record) {
  static const std::vector<R> none;
  const std::string* old_text = old.get();
  std::size_t same = 0;  // how many records lead unchanged
  if (old_records && old_text) {
    const std::size_t n = std::min(old_records->size(), records.size());
    while (same < n && (*old_records)[same] == records[same]) ++same;
    if (same == records.size() && old_records->size() == records.size()) return old;
  }
  ListWriter<R> writer(old_records ? *old_records : none, spans, old_text);
  writer.same_records(same);
  JsonText w(old_text ? old_text->size() + 4096 : 64 + records.size() * expected_per_record);
  w.begin_array();  // [] when empty
  for (std::size_t i = 0; i < records.size(); ++i) {
    w.item();
    writer.write(w, records[i], i);
  }
  w.end_array();
  spans = std::move(writer).take_spans();
  return std::make_shared<const std::string>(std::move(w).take());
}

}  // namespace

SnapshotLists::Texts SnapshotLists::of(const std::shared_ptr<const AppState>& board) {
  std::lock_guard lock(mutex_);
  if (board == board_) return texts_;
  const AppState* old = board_.get();
  texts_.projects = write_list(old ? &old->projects : nullptr, project_spans_, texts_.projects,
                               board->projects, 600);
  texts_.tasks =
      write_list(old ? &old->tasks : nullptr, task_spans_, texts_.tasks, board->tasks, 800);
  // The old copy is replaced only now (the lists above read its records), and handed out.
  Texts texts = texts_;
  texts.replaced = std::exchange(board_, board);
  return texts;
}

}  // namespace kivo::core
