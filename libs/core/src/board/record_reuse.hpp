// Reusing the printed bytes of records that did not change: a list of records is written again
// by copying, for each record equal to one written last time, that record's bytes from the last
// text, and printing only the others. Both printed forms use it (the indented state.json and the
// compact snapshot), each with its own printer P, which gives offset() (bytes written so far) and
// raw() (bytes copied as a whole value) beside what print::value uses.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "kivo/core/board/state_writer.hpp"
#include "record_print.hpp"

namespace kivo::core {

// The bytes of one record in the new text: the same bytes as the earlier record equal to it, or
// printed afresh. Candidates are the record at the same place in the last text, then the one
// with the same id; each earlier record serves at most once. `old_records` and `last` stay
// unchanged while the writer lives.
template <class R>
class ListWriter {
 public:
  ListWriter(std::span<const R> old_records, std::span<const TextSpan> old_spans,
             const std::string* last)
      : old_records_(old_records), old_spans_(old_spans), last_(last) {
    taken_.assign(old_records.size(), false);
    matched_.reserve(old_records.size());
    spans_.reserve(old_records.size());
  }

  // The buffer the printer writes over already holds, at `spans[i]` where `held[i]`, the bytes
  // of the earlier record i: such a record reused at its own index and at the same offset is
  // left as it stands (P::keep) instead of copied again.
  void bytes_in_buffer(std::span<const TextSpan> spans, const std::vector<bool>& held) {
    held_spans_ = spans;
    held_ = &held;
  }

  // The first `count` records written are the earlier ones, in the same order: each is reused
  // from its own place without comparing it again.
  void same_records(std::size_t count = static_cast<std::size_t>(-1)) { same_until_ = count; }

  template <class P>
  void write(P& p, const R& record, std::size_t index) {
    const std::size_t at = p.offset();
    const std::ptrdiff_t found = last_ ? match(record, index) : -1;
    if (found >= 0) {
      const TextSpan& span = old_spans_[static_cast<std::size_t>(found)];
      if constexpr (requires { p.keep(span.size); }) {
        if (held_ && static_cast<std::size_t>(found) == index && index < held_spans_.size() &&
            index < held_->size() && (*held_)[index] && held_spans_[index].at == at &&
            held_spans_[index].size == span.size) {
          p.keep(span.size);
          matched_.push_back(found);
          spans_.push_back({at, span.size});
          return;
        }
      }
      p.raw(std::string_view(*last_).substr(span.at, span.size));
    } else {
      print::value(p, record);
    }
    matched_.push_back(found);
    spans_.push_back({at, p.offset() - at});
  }

  // For each record written, in order, the earlier record whose bytes it reused (or -1).
  const std::vector<std::ptrdiff_t>& matched() const { return matched_; }
  // Where each record written stands in the new text.
  std::vector<TextSpan> take_spans() && { return std::move(spans_); }

 private:
  std::ptrdiff_t match(const R& record, std::size_t index) {
    if (index < old_records_.size() && !taken_[index] &&
        (index < same_until_ || old_records_[index] == record)) {
      taken_[index] = true;
      return static_cast<std::ptrdiff_t>(index);
    }
    if constexpr (requires { record.id; }) {
      if (!by_id_built_) {
        by_id_built_ = true;
        by_id_.reserve(old_records_.size());
        for (std::size_t i = 0; i < old_records_.size(); ++i) {
          by_id_.emplace(std::string_view(old_records_[i].id), i);
        }
      }
      auto [first, last] = by_id_.equal_range(std::string_view(record.id));
      for (auto it = first; it != last; ++it) {
        const std::size_t i = it->second;
        if (!taken_[i] && old_records_[i] == record) {
          taken_[i] = true;
          return static_cast<std::ptrdiff_t>(i);
        }
      }
    }
    return -1;
  }

  std::span<const R> old_records_;
  std::span<const TextSpan> old_spans_;
  const std::string* last_;
  std::vector<bool> taken_;
  std::vector<std::ptrdiff_t> matched_;
  std::vector<TextSpan> spans_;
  std::span<const TextSpan> held_spans_;
  const std::vector<bool>* held_ = nullptr;
  std::size_t same_until_ = 0;
  bool by_id_built_ = false;
  std::unordered_multimap<std::string_view, std::size_t> by_id_;
};

}  // namespace kivo::core
