// The byte-exact writer of state.json, printing the records straight into one buffer (the same
// bytes as write_json(to_json(state)), without building a JSON tree first) by walking each
// record's field list.
#include "kivo/core/board/state_writer.hpp"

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
// kept for the next write.
template <class R>
class KeptListWriter : public ListWriter<R> {
 public:
  using Kept = StateWriter::Kept<R>;

  KeptListWriter(const Kept& old, const std::string* last)
      : ListWriter<R>(old.records, old.spans, last) {}

  // The kept list of the new text: the matched records moved over from the old list (no longer
  // read), the others copied from the state.
  Kept keep(Kept& old, const std::vector<R>& records) && {
    Kept kept;
    const auto& matched = this->matched();
    kept.same_before.resize(records.size());
    for (std::size_t i = 0; i < records.size(); ++i)
      kept.same_before[i] = matched[i] == static_cast<std::ptrdiff_t>(i);
    kept.spans_before = std::move(old.spans);
    // Every record reused from its own place (a save after a change elsewhere): the old list is
    // the new one as it stands.
    bool in_place = old.records.size() == records.size();
    for (std::size_t i = 0; in_place && i < records.size(); ++i)
      in_place = matched[i] == static_cast<std::ptrdiff_t>(i);
    if (in_place) {
      kept.records = std::move(old.records);
      kept.spans = std::move(*this).take_spans();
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
    kept.spans = std::move(*this).take_spans();
    return kept;
  }
};

std::size_t expected_size(const AppState& s) {
  return 1024 + s.tasks.size() * 900 + s.projects.size() * 700;
}

}  // namespace

std::shared_ptr<const std::string> StateWriter::write(const AppState& s) {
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
  KeptListWriter<Project> projects(projects_, last);
  KeptListWriter<Task> tasks(tasks_, last);
  KeptListWriter<Link> links(links_, last);
  KeptListWriter<Settings> settings(settings_, last);
  // The buffer is the text before the last one: the records the last text reused from their
  // own place in it are still there, byte for byte.
  if (buffer_is_spare) {
    projects.bytes_in_buffer(projects_.spans_before, projects_.same_before);
    tasks.bytes_in_buffer(tasks_.spans_before, tasks_.same_before);
    links.bytes_in_buffer(links_.spans_before, links_.same_before);
    settings.bytes_in_buffer(settings_.spans_before, settings_.same_before);
  }

  // The root walked as print::value walks it, the records of its lists and its settings through
  // the kept bytes.
  auto list = [&](auto& writer, const auto& records) {
    if (records.empty()) {
      p.empty_array();
      return;
    }
    p.open('[');
    for (std::size_t i = 0; i < records.size(); ++i) {
      p.item();
      writer.write(p, records[i], i);
    }
    p.close(']');
  };
  p.open('{');
  fields::each<AppState>([&](const auto& f) {
    if (!fields::written(f, s)) return;
    p.field(f.key);
    const auto& v = s.*f.member;
    using M = std::remove_cvref_t<decltype(v)>;
    if constexpr (std::is_same_v<M, std::vector<Project>>) {
      list(projects, v);
    } else if constexpr (std::is_same_v<M, std::vector<Task>>) {
      list(tasks, v);
    } else if constexpr (std::is_same_v<M, std::vector<Link>>) {
      list(links, v);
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
