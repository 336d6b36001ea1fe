// Printing the board records straight into a string, for both printed forms (the indented form
// of state.json and the compact form of command answers): the JSON string escapes and the walk of
// each record's field list. A printer P gives open/close/field/item/empty_array and the plain
// values; the walk decides what is written and in which order.
#pragma once

#include <charconv>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>

#include "json_bytes.hpp"
#include "kivo/base/utf8.hpp"
#include "record_fields.hpp"

namespace kivo::core::print {

// Writes `s` at `d` as a JSON string with only the escapes JSON requires (the bytes
// Json::dump() writes, UTF-8 as is), and answers the end of what it wrote; none when `s` is not
// valid UTF-8. `d` has room for escaped_room(s.size()) bytes.
constexpr std::size_t escaped_room(std::size_t n) { return 6 * n + 2; }

inline char* escaped_to(char* d, std::string_view s) {
  static constexpr char hex[] = "0123456789abcdef";
  *d++ = '"';
  const char* data = s.data();
  const std::size_t n = s.size();
  std::size_t run = 0;
  std::size_t i = 0;
  auto flush = [&](std::size_t to) {
    std::memcpy(d, data + run, to - run);
    d += to - run;
  };
  while (i < n) {
    i += json_bytes::plain_run(data + i, n - i);
    if (i >= n) break;
    const unsigned char c = static_cast<unsigned char>(data[i]);
    if (c >= 0x80) {
      // Two-byte characters (Latin letters with accents) inline; the rest through the decoder.
      if (c >= 0xC2 && c <= 0xDF && i + 1 < n &&
          (static_cast<unsigned char>(data[i + 1]) & 0xC0) == 0x80) {
        i += 2;
        continue;
      }
      const auto ch = base::decode_utf8_at(s, i);
      if (!ch.valid) return nullptr;
      i += ch.length;
      continue;
    }
    if (c >= 0x20 && c != '"' && c != '\\') {
      ++i;
      continue;
    }
    flush(i);
    run = ++i;
    *d++ = '\\';
    switch (c) {
      case '"': *d++ = '"'; break;
      case '\\': *d++ = '\\'; break;
      case '\b': *d++ = 'b'; break;
      case '\f': *d++ = 'f'; break;
      case '\n': *d++ = 'n'; break;
      case '\r': *d++ = 'r'; break;
      case '\t': *d++ = 't'; break;
      default:
        *d++ = 'u';
        *d++ = '0';
        *d++ = '0';
        *d++ = hex[c >> 4];
        *d++ = hex[c & 0xF];
    }
  }
  flush(n);
  *d++ = '"';
  return d;
}

// Appends `s` as a JSON string; bytes that are not valid UTF-8 are written as U+FFFD.
inline void string(std::string& out, std::string_view s) {
  const std::size_t at = out.size();
  out.resize(at + escaped_room(s.size()));
  char* end = escaped_to(out.data() + at, s);
  if (end) {
    out.resize(static_cast<std::size_t>(end - out.data()));
    return;
  }
  const std::string fixed = base::utf8_lossy(s);
  out.resize(at + escaped_room(fixed.size()));
  end = escaped_to(out.data() + at, fixed);
  out.resize(static_cast<std::size_t>(end - out.data()));
}

inline void number(std::string& out, std::uint64_t n) {
  char buf[24];
  auto [end, _] = std::to_chars(buf, buf + sizeof buf, n);
  out.append(buf, end);
}

// Prints one stored value of any kind a field can hold.
template <class P, class T>
void value(P& p, const T& v) {
  if constexpr (std::is_same_v<T, std::string>) {
    p.string(v);
  } else if constexpr (std::is_same_v<T, bool>) {
    p.boolean(v);
  } else if constexpr (std::is_unsigned_v<T>) {
    p.number(v);
  } else if constexpr (fields::is_enum<T>) {
    p.string(fields::Enum<T>::name(v));
  } else if constexpr (fields::is_optional<T>) {
    if (v) {
      value(p, *v);
    } else {
      p.null();
    }
  } else if constexpr (fields::is_vector<T>) {
    if (v.empty()) {
      p.empty_array();
      return;
    }
    p.open('[');
    for (const auto& item : v) {
      p.item();
      value(p, item);
    }
    p.close(']');
  } else {
    static_assert(fields::is_record<T>,
                  "a stored value is plain, an enumeration, a list or a record");
    p.open('{');
    unsigned tag = 0;
    if constexpr (requires { fields::Record<T>::tag_key; }) {
      p.field(fields::Record<T>::tag_key);
      value(p, v.kind);
      tag = static_cast<unsigned>(v.kind);
    }
    fields::each<T>([&](const auto& f) {
      if (!fields::holds(f, tag) || !fields::written(f, v)) return;
      p.field(f.key);
      value(p, v.*f.member);
    });
    p.close('}');
  }
}

}  // namespace kivo::core::print
