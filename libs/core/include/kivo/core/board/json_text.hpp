// JsonText: a writer of JSON text in the compact form of command answers (the bytes of
// Json::dump(): no spaces, UTF-8 as is), printing the board records straight from memory, in the
// form to_json gives them, and the plain values, objects and arrays around them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "kivo/core/board/records.hpp"

namespace kivo::core {

// The caller keeps the nesting balanced: every begin has its end, inside an object every value
// follows its key(), and inside an array every value follows item(). Strings that are not valid
// UTF-8 are written with U+FFFD in place of the bad bytes, as state.json is. take() answers the
// text written.
class JsonText {
 public:
  // `expected`: about how many bytes will be written (reserved; the buffer grows past it as
  // needed).
  explicit JsonText(std::size_t expected = 256);

  void begin_object() { open('{'); }
  void end_object() { close('}'); }
  void begin_array() { open('['); }
  void end_array() { close(']'); }
  // An object's key, escaped as any string.
  void key(std::string_view key);

  void string(std::string_view s);
  void boolean(bool b);
  void number(std::uint64_t n);
  void null();

  // The records, each the bytes of to_json(record).dump().
  void record(const Project& project);
  void record(const Task& task);
  void record(const Settings& settings);
  void record(const Link& link);

  // A value already written in this form (a record, a whole list), copied as it stands.
  void raw(std::string_view json);

  // How many bytes are written so far.
  std::size_t offset() const { return static_cast<std::size_t>(cur_ - buffer_.data()); }

  std::string take() &&;

  // What the record walk uses: a known field name (written as it is), an array element, and an
  // empty array.
  void open(char c);
  void close(char c);
  void field(std::string_view name);
  void item() { separate(); }
  void empty_array();

 private:
  // Room for `n` more bytes at the cursor.
  char* room(std::size_t n) {
    if (static_cast<std::size_t>(end_ - cur_) < n) grow(n);
    return cur_;
  }
  void grow(std::size_t n);
  void separate() {
    if (!first_) {
      *room(1) = ',';
      ++cur_;
    }
    first_ = false;
  }

  // Written up to cur_; its size is the room made so far (filled with zeros by the string), which
  // grows in steps so that little is filled in vain, and not at all for a large raw() value.
  std::string buffer_;
  char* cur_;
  char* end_;
  bool first_ = true;  // no entry yet in the innermost open object or array
};

}  // namespace kivo::core
