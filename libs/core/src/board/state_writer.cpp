// The byte-exact writer of state.json, printing the records straight into one buffer (the same
// bytes as write_json(to_json(state)), without building a JSON tree first) by walking each
// record's field list.
#include "kivo/core/board/state_writer.hpp"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstring>
#include <string_view>

#include "kivo/base/utf8.hpp"
#include "kivo/core/board/state_json.hpp"
#include "record_print.hpp"
#include "record_reuse.hpp"

namespace kivo::core {
namespace {

// The indented form: two spaces per level, each entry on a line of its own, ": " after a key.
// Writes through a cursor into one buffer that grows by doubling, so a field costs a few stores
// and no allocation.
class Printer {
 public:
  // `buffer`: a text no longer used, whose memory is written over (its pages already mapped).
  explicit Printer(std::size_t expected, std::string buffer = {}) : buffer_(std::move(buffer)) {
    if (buffer_.size() < expected) buffer_.resize(expected < 256 ? 256 : expected);
    cur_ = buffer_.data();
    end_ = cur_ + buffer_.size();
  }

  // "{" or "[" opening a non-empty container; entries follow with field()/item().
  void open(char c) {
    *room(1) = c;
    ++cur_;
    ++depth_;
    first_ = true;
  }
  void close(char c) {
    --depth_;
    char* d = newline(room(indent() + 2));
    *d++ = c;
    cur_ = d;
    first_ = false;
  }
  // Starts an object entry: the separator, a new line, the key and ": ".
  void field(std::string_view k) {
    char* d = entry(room(indent() + k.size() + 6));
    *d++ = '"';
    std::memcpy(d, k.data(), k.size());
    d += k.size();
    *d++ = '"';
    *d++ = ':';
    *d++ = ' ';
    cur_ = d;
  }
  // Starts an array element.
  void item() { cur_ = entry(room(indent() + 2)); }
  // An empty array, printed as "[]" on the line of its key.
  void empty_array() {
    char* d = room(2);
    d[0] = '[';
    d[1] = ']';
    cur_ += 2;
    first_ = false;
  }

  void string(std::string_view s) {
    if (char* end = print::escaped_to(room(print::escaped_room(s.size())), s)) {
      cur_ = end;
      return;
    }
    const std::string fixed = base::utf8_lossy(s);
    cur_ = print::escaped_to(room(print::escaped_room(fixed.size())), fixed);
  }
  void boolean(bool b) {
    const std::string_view text = b ? "true" : "false";
    std::memcpy(room(text.size()), text.data(), text.size());
    cur_ += text.size();
  }
  void null() {
    std::memcpy(room(4), "null", 4);
    cur_ += 4;
  }
  void number(std::uint64_t n) {
    char* d = room(20);
    cur_ = std::to_chars(d, d + 20, n).ptr;
  }

  // Bytes printed before, copied as they stand: a whole record at the current depth.
  void raw(std::string_view bytes) {
    std::memcpy(room(bytes.size()), bytes.data(), bytes.size());
    cur_ += bytes.size();
    first_ = false;
  }
  // The next `n` bytes of the buffer written over already hold the record due there: passed.
  void keep(std::size_t n) {
    room(n);
    cur_ += n;
    first_ = false;
  }
  // How many bytes are written so far, and the bytes from `at` to the cursor.
  std::size_t offset() const { return static_cast<std::size_t>(cur_ - buffer_.data()); }

  std::string take() && {
    buffer_.resize(static_cast<std::size_t>(cur_ - buffer_.data()));
    return std::move(buffer_);
  }

 private:
  std::size_t indent() const { return static_cast<std::size_t>(depth_) * 2; }

  // Room for `n` more bytes at the cursor.
  char* room(std::size_t n) {
    if (static_cast<std::size_t>(end_ - cur_) < n) grow(n);
    return cur_;
  }
  void grow(std::size_t n) {
    const std::size_t used = static_cast<std::size_t>(cur_ - buffer_.data());
    std::size_t size = buffer_.size() * 2;
    if (size < used + n) size = used + n;
    buffer_.resize(size);
    cur_ = buffer_.data() + used;
    end_ = buffer_.data() + buffer_.size();
  }

  // The separator and new line of an entry, written at `d`; answers the end.
  char* entry(char* d) {
    if (!first_) *d++ = ',';
    first_ = false;
    return newline(d);
  }
  char* newline(char* d) {
    *d++ = '\n';
    std::memset(d, ' ', indent());
    return d + indent();
  }

  std::string buffer_;  // written up to cur_
  char* cur_;
  char* end_;
  int depth_ = 0;
  bool first_ = true;
};

// A kept list written again through the bytes of its unchanged records; keep() answers the list
// kept for the next write. A list whose records all equal the kept ones, in the same order, is
// written as one piece: the bytes between its brackets in the last text.
template <class R>
class KeptListWriter : public ListWriter<R> {
 public:
  using Kept = StateWriter::Kept<R>;

  // `buffer_is_spare`: the printer writes over the text before the last one. `unchanged`: the
  // records to write are the kept ones, in the same order (they are not compared again).
  KeptListWriter(const Kept& old, const std::string* last, bool buffer_is_spare = false,
                 bool unchanged = false)
      : ListWriter<R>(old.records, old.spans, last),
        old_(old),
        last_(last),
        buffer_is_spare_(buffer_is_spare),
        unchanged_(unchanged) {
    // The records the last text reused from their own place in the text before it are still
    // there, byte for byte.
    if (buffer_is_spare) this->bytes_in_buffer(old.spans_before, old.same_before);
  }

  // The whole list with its brackets, "[]" when empty.
  void write_list(Printer& p, const std::vector<R>& records) {
    if (records.empty()) {
      p.empty_array();
      return;
    }
    p.open('[');
    const std::size_t at = p.offset();
    const std::size_t n = records.size();
    std::size_t same = 0;  // how many records lead unchanged
    if (last_ != nullptr) {
      if (unchanged_ && old_.records.size() == n) {
        same = n;
      } else {
        const std::size_t both = std::min(n, old_.records.size());
        while (same < both && old_.records[same] == records[same]) ++same;
      }
    }
    if (same == n && old_.records.size() == n) {
      whole_ = true;
      const TextSpan& before = old_.region;
      if (buffer_is_spare_ && old_.region_as_before && before.at == at) {
        p.keep(before.size);
      } else {
        p.raw(std::string_view(*last_).substr(before.at, before.size));
      }
    } else {
      this->same_records(same);
      for (std::size_t i = 0; i < n; ++i) {
        p.item();
        this->write(p, records[i], i);
      }
    }
    region_ = {at, p.offset() - at};
    p.close(']');
  }

  // The kept list of the new text: the matched records moved over from the old list (no longer
  // read), the others copied from the state.
  Kept keep(Kept& old, const std::vector<R>& records) && {
    Kept kept;
    kept.region = region_;
    if (whole_) {
      // Every record where it stood, shifted with the list when the list moved.
      const std::size_t from = old.region.at;
      kept.spans = old.spans;
      if (region_.at != from) {
        for (TextSpan& span : kept.spans) span.at = span.at - from + region_.at;
      }
      kept.region_as_before = region_.at == from;
      kept.records = std::move(old.records);
      kept.spans_before = std::move(old.spans);
      kept.same_before.assign(records.size(), true);
      return kept;
    }
    const auto& matched = this->matched();
    kept.same_before.resize(records.size());
    for (std::size_t i = 0; i < records.size(); ++i)
      kept.same_before[i] = matched[i] == static_cast<std::ptrdiff_t>(i);
    // Every record reused from its own place (a save after a change elsewhere): the old list is
    // the new one as it stands.
    bool in_place = old.records.size() == records.size();
    for (std::size_t i = 0; in_place && i < records.size(); ++i)
      in_place = matched[i] == static_cast<std::ptrdiff_t>(i);
    std::vector<TextSpan> spans = std::move(*this).take_spans();
    // The same records at the same places as in the last text: the list's bytes are the same.
    kept.region_as_before = in_place && !records.empty() && region_.at == old.region.at &&
                            region_.size == old.region.size &&
                            std::equal(spans.begin(), spans.end(), old.spans.begin(),
                                       old.spans.end(), [](const TextSpan& a, const TextSpan& b) {
                                         return a.at == b.at && a.size == b.size;
                                       });
    kept.spans_before = std::move(old.spans);
    kept.spans = std::move(spans);
    if (in_place) {
      kept.records = std::move(old.records);
      return kept;
    }
    kept.records.reserve(records.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
      if (matched[i] >= 0) {
        kept.records.push_back(std::move(old.records[static_cast<std::size_t>(matched[i])]));
      } else {
        kept.records.push_back(records[i]);
      }
    }
    return kept;
  }

 private:
  const Kept& old_;
  const std::string* last_;
  bool buffer_is_spare_;
  bool unchanged_;
  bool whole_ = false;  // written as the last text's bytes of the list
  TextSpan region_;     // the bytes between the brackets in the new text
};

std::size_t expected_size(const AppState& s) {
  return 1024 + s.tasks.size() * 900 + s.projects.size() * 700;
}

}  // namespace

std::shared_ptr<const std::string> StateWriter::write(const AppState& s, ListsChanged changed) {
  // The text of the write before the last is written over once nobody holds it any more (the
  // fence orders the last holder's reads, released when it let go, before the writes here).
  std::string buffer;
  bool buffer_is_spare = false;
  if (spare_ && spare_.use_count() == 1) {
    std::atomic_thread_fence(std::memory_order_acquire);
    buffer = std::move(*spare_);
    buffer_is_spare = true;
  }
  spare_.reset();
  Printer p(last_ ? last_->size() + 4096 : expected_size(s), std::move(buffer));
  const std::string* last = last_.get();
  // A list said to be unchanged is taken at its word only when it has as many records as the
  // kept one.
  KeptListWriter<Project> projects(projects_, last, buffer_is_spare, !changed.projects);
  KeptListWriter<Task> tasks(tasks_, last, buffer_is_spare, !changed.tasks);
  KeptListWriter<Link> links(links_, last, buffer_is_spare, !changed.links);
  KeptListWriter<Settings> settings(settings_, last, buffer_is_spare);

  // The root walked as print::value walks it, its lists and its settings through the kept bytes.
  p.open('{');
  fields::each<AppState>([&](const auto& f) {
    if (!fields::written(f, s)) return;
    p.field(f.key);
    const auto& v = s.*f.member;
    using M = std::remove_cvref_t<decltype(v)>;
    if constexpr (std::is_same_v<M, std::vector<Project>>) {
      projects.write_list(p, v);
    } else if constexpr (std::is_same_v<M, std::vector<Task>>) {
      tasks.write_list(p, v);
    } else if constexpr (std::is_same_v<M, std::vector<Link>>) {
      links.write_list(p, v);
    } else if constexpr (std::is_same_v<M, Settings>) {
      settings.write(p, v, 0);
    } else {
      print::value(p, v);
    }
  });
  p.close('}');

  auto text = std::make_shared<std::string>(std::move(p).take());
  projects_ = std::move(projects).keep(projects_, s.projects);
  tasks_ = std::move(tasks).keep(tasks_, s.tasks);
  links_ = std::move(links).keep(links_, s.links);
  settings_ = std::move(settings).keep(settings_, std::vector<Settings>{s.settings});
  spare_ = std::move(last_);
  last_ = text;
  return text;
}

std::string write_app_state(const AppState& s) {
  Printer p(expected_size(s));
  print::value(p, s);
  return std::move(p).take();
}

}  // namespace kivo::core
