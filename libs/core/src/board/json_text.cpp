// The compact JSON writer of command answers, walking the same field lists as state.json.
#include "kivo/core/board/json_text.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "kivo/base/utf8.hpp"
#include "record_print.hpp"

namespace kivo::core {

namespace {
// The room added when the buffer runs out, and the least raw() value appended past it.
constexpr std::size_t room_step = 64 * 1024;
}  // namespace

JsonText::JsonText(std::size_t expected) {
  buffer_.reserve(expected);
  buffer_.resize(std::min<std::size_t>(expected < 64 ? 64 : expected, room_step));
  cur_ = buffer_.data();
  end_ = cur_ + buffer_.size();
}

void JsonText::grow(std::size_t n) {
  // The room doubles up to steps of room_step, but stays within the reserved capacity while `n`
  // fits there: only past it does the string reallocate (doubling its capacity) and copy.
  const std::size_t used = offset();
  std::size_t add = std::max(n, std::clamp(used, std::size_t{256}, room_step));
  if (used + n <= buffer_.capacity()) add = std::min(add, buffer_.capacity() - used);
  buffer_.resize(used + add);
  cur_ = buffer_.data() + used;
  end_ = buffer_.data() + buffer_.size();
}

void JsonText::raw(std::string_view json) {
  if (json.size() < room_step) {
    std::memcpy(room(json.size()), json.data(), json.size());
    cur_ += json.size();
  } else {
    // Appended rather than copied into room made first, so its bytes are written once.
    buffer_.resize(offset());
    buffer_.append(json);
    cur_ = end_ = buffer_.data() + buffer_.size();
  }
  first_ = false;
}

std::string JsonText::take() && {
  buffer_.resize(static_cast<std::size_t>(cur_ - buffer_.data()));
  cur_ = end_ = nullptr;
  return std::move(buffer_);
}

void JsonText::open(char c) {
  *room(1) = c;
  ++cur_;
  first_ = true;
}

void JsonText::close(char c) {
  *room(1) = c;
  ++cur_;
  first_ = false;
}

void JsonText::key(std::string_view key) {
  separate();
  string(key);
  *room(1) = ':';
  ++cur_;
}

void JsonText::field(std::string_view name) {
  char* d = room(name.size() + 4);
  if (!first_) *d++ = ',';
  first_ = false;
  *d++ = '"';
  std::memcpy(d, name.data(), name.size());
  d += name.size();
  *d++ = '"';
  *d++ = ':';
  cur_ = d;
}

void JsonText::empty_array() {
  char* d = room(2);
  d[0] = '[';
  d[1] = ']';
  cur_ += 2;
  first_ = false;
}

void JsonText::string(std::string_view s) {
  if (char* end = print::escaped_to(room(print::escaped_room(s.size())), s)) {
    cur_ = end;
    return;
  }
  const std::string fixed = base::utf8_lossy(s);
  cur_ = print::escaped_to(room(print::escaped_room(fixed.size())), fixed);
}

void JsonText::boolean(bool b) {
  const std::string_view text = b ? "true" : "false";
  std::memcpy(room(text.size()), text.data(), text.size());
  cur_ += text.size();
}

void JsonText::number(std::uint64_t n) {
  char* d = room(20);
  cur_ = std::to_chars(d, d + 20, n).ptr;
}

void JsonText::null() {
  std::memcpy(room(4), "null", 4);
  cur_ += 4;
}

void JsonText::record(const Project& project) { print::value(*this, project); }
void JsonText::record(const Task& task) { print::value(*this, task); }
void JsonText::record(const Settings& settings) { print::value(*this, settings); }
void JsonText::record(const Link& link) { print::value(*this, link); }

}  // namespace kivo::core
