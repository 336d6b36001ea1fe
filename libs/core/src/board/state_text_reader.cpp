// The one-pass reader of state.json: a strict JSON scanner that writes each record's fields as it
// meets their keys, walking the same field lists as the tree reader.
#include "state_text_reader.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "json_bytes.hpp"
#include "kivo/base/json_escape.hpp"
#include "kivo/base/utf8.hpp"
#include "record_fields.hpp"

namespace kivo::core {
namespace {

// Unknown values nested deeper than this are left to the tree reader, which has no such limit.
constexpr int max_skip_depth = 200;
// An integer of up to this many digits is a finite double whatever its digits; a longer one may
// overflow, which JSON parsing refuses, so it is left to the tree reader.
constexpr std::size_t max_plain_integer_digits = 300;

constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

class Reader {
 public:
  explicit Reader(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  // The whole text: one value, whitespace around it and nothing else.
  bool root(AppState& out) {
    if (!value(out)) return false;
    ws();
    return p_ == end_;
  }

 private:
  // --- The scanner ------------------------------------------------------------------------

  void ws() {
    if (p_<end_&& static_cast<unsigned char>(*p_)> ' ') return;  // most often: no space
    skip_spaces();
  }
  void skip_spaces() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) {
      ++p_;
      // The indentation of a printed file: a run of spaces after each line end.
      if (p_[-1] == '\n') p_ += json_bytes::space_run(p_, static_cast<std::size_t>(end_ - p_));
    }
  }
  // The next character after whitespace, or 0 at the end.
  char next() {
    ws();
    return p_ < end_ ? *p_ : '\0';
  }
  bool literal(std::string_view word) {
    if (static_cast<std::size_t>(end_ - p_) < word.size() ||
        std::string_view(p_, word.size()) != word)
      return false;
    p_ += word.size();
    return true;
  }

  // After a backslash: one escape, appended to `out` as UTF-8.
  bool escape(std::string& out) {
    if (p_ == end_) return false;
    const char c = *p_++;
    if (base::append_short_escape(c, out)) return true;
    if (c != 'u') return false;
    char32_t unit = 0;
    if (!hex4(unit)) return false;
    if (unit >= 0xDC00 && unit <= 0xDFFF) return false;  // a low surrogate on its own
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      char32_t low = 0;
      if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return false;
      p_ += 2;
      if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
      unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
    }
    base::append_utf8(out, unit);
    return true;
  }
  bool hex4(char32_t& unit) {
    if (end_ - p_ < 4) return false;
    unit = 0;
    for (int i = 0; i < 4; ++i) {
      const int h = hex_value(*p_++);
      if (h < 0) return false;
      unit = unit * 16 + static_cast<char32_t>(h);
    }
    return true;
  }

  // A JSON string at the cursor, unescaped into `out`: no raw control character, only JSON's
  // escapes, valid UTF-8.
  bool string(std::string& out) {
    out.clear();
    if (p_ == end_ || *p_ != '"') return false;
    ++p_;
    const char* run = p_;
    while (p_ < end_) {
      p_ += json_bytes::plain_run(p_, static_cast<std::size_t>(end_ - p_));
      if (p_ == end_) break;
      const auto c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        out.append(run, p_);
        ++p_;
        return true;
      }
      if (c < 0x20) return false;
      if (c == '\\') {
        out.append(run, p_);
        ++p_;
        if (!escape(out)) return false;
        run = p_;
      } else if (c < 0x80) {
        ++p_;
      } else {
        const auto ch = base::decode_utf8_at(std::string_view(p_, end_ - p_), 0);
        if (!ch.valid) return false;
        p_ += ch.length;
      }
    }
    return false;
  }

  // A string that is used only to compare (a key, an enumeration's name): a view of the text
  // when it holds nothing to unescape, else of the scratch buffer, valid until the next call.
  bool name(std::string_view& out) {
    if (p_ == end_ || *p_ != '"') return false;
    const char* start = p_ + 1;
    const char* q = start + json_bytes::plain_run(start, static_cast<std::size_t>(end_ - start));
    if (q < end_ && *q == '"') {
      out = std::string_view(start, q - start);
      p_ = q + 1;
      return true;
    }
    if (!string(scratch_)) return false;
    out = scratch_;
    return true;
  }

  // An unsigned integer: digits only, no sign, fraction or exponent, within the range of T.
  template <class T>
  bool unsigned_number(T& out) {
    if (p_ == end_ || !is_digit(*p_)) return false;  // "-0" is left to the tree reader
    std::uint64_t n = 0;
    if (*p_ == '0') {
      ++p_;
    } else {
      while (p_ < end_ && is_digit(*p_)) {
        const auto d = static_cast<std::uint64_t>(*p_ - '0');
        if (n > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return false;
        n = n * 10 + d;
        ++p_;
      }
    }
    if (p_ < end_ && (is_digit(*p_) || *p_ == '.' || *p_ == 'e' || *p_ == 'E')) return false;
    if (n > std::numeric_limits<T>::max()) return false;
    out = static_cast<T>(n);
    return true;
  }

  // Any JSON number, checked as JSON parsing checks it: its grammar, and a finite value.
  bool skip_number() {
    const char* start = p_;
    if (p_ < end_ && *p_ == '-') ++p_;
    if (p_ == end_ || !is_digit(*p_)) return false;
    const char* digits = p_;
    if (*p_ == '0') {
      ++p_;
    } else {
      while (p_ < end_ && is_digit(*p_)) ++p_;
    }
    const std::size_t integer_digits = static_cast<std::size_t>(p_ - digits);
    bool plain = true;
    if (p_ < end_ && *p_ == '.') {
      plain = false;
      ++p_;
      if (p_ == end_ || !is_digit(*p_)) return false;
      while (p_ < end_ && is_digit(*p_)) ++p_;
    }
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
      plain = false;
      ++p_;
      if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (p_ == end_ || !is_digit(*p_)) return false;
      while (p_ < end_ && is_digit(*p_)) ++p_;
    }
    if (plain) return integer_digits <= max_plain_integer_digits;
    double d = 0;
    const auto [at, ec] = std::from_chars(start, p_, d);
    return ec == std::errc() && at == p_ && std::isfinite(d);
  }

  // Any JSON value, checked and dropped: the value of a key that is not a field.
  bool skip(int depth = 0) {
    if (depth > max_skip_depth) return false;
    switch (next()) {
      case '"': return string(scratch_);
      case 't': return literal("true");
      case 'f': return literal("false");
      case 'n': return literal("null");
      case '{': {
        ++p_;
        if (next() == '}') {
          ++p_;
          return true;
        }
        while (true) {
          ws();
          std::string_view key;
          if (!name(key) || next() != ':') return false;
          ++p_;
          if (!skip(depth + 1)) return false;
          const char c = next();
          if (c != ',' && c != '}') return false;
          ++p_;
          if (c == '}') return true;
        }
      }
      case '[': {
        ++p_;
        if (next() == ']') {
          ++p_;
          return true;
        }
        while (true) {
          if (!skip(depth + 1)) return false;
          const char c = next();
          if (c != ',' && c != ']') return false;
          ++p_;
          if (c == ']') return true;
        }
      }
      default: return skip_number();
    }
  }

  // --- Typed values -----------------------------------------------------------------------

  template <class E>
  bool enumeration(E& out) {
    std::string_view text;
    if (next() == '"') {
      if (!name(text)) return false;
    } else if (next() == '{') {
      // {"<name>": null}, exactly one key.
      ++p_;
      ws();
      if (!name(text) || next() != ':') return false;
      ++p_;
      if (next() != 'n' || !literal("null") || next() != '}') return false;
      ++p_;
    } else {
      return false;
    }
    const auto e = fields::Enum<E>::from(text);
    if (!e) return false;
    out = *e;
    return true;
  }

  template <class T>
  bool value(T& out) {
    ws();
    if constexpr (std::is_same_v<T, std::string>) {
      return string(out);
    } else if constexpr (std::is_same_v<T, bool>) {
      if (literal("true")) {
        out = true;
        return true;
      }
      out = false;
      return literal("false");
    } else if constexpr (std::is_unsigned_v<T>) {
      return unsigned_number(out);
    } else if constexpr (fields::is_enum<T>) {
      return enumeration(out);
    } else if constexpr (fields::is_optional<T>) {
      if (literal("null")) {
        out.reset();
        return true;
      }
      typename T::value_type v{};
      if (!value(v)) return false;
      out = std::move(v);
      return true;
    } else if constexpr (fields::is_vector<T>) {
      if (p_ == end_ || *p_ != '[') return false;
      ++p_;
      out.clear();
      if (next() == ']') {
        ++p_;
        return true;
      }
      bool room_made = false;
      while (true) {
        const char* start = p_;
        if (!value(out.emplace_back())) return false;
        if (out.size() == 1) room_made = make_room(out, static_cast<std::size_t>(p_ - start));
        const char c = next();
        if (c != ',' && c != ']') return false;
        ++p_;
        if (c == ']') {
          if (room_made && out.capacity() > 2 * out.size()) out.shrink_to_fit();
          return true;
        }
      }
    } else if constexpr (std::is_same_v<T, Location>) {
      return location(out);
    } else {
      static_assert(fields::is_record<T>);
      if (p_ < end_ && *p_ == '{') {
        ++p_;
        return object_entries(out, 0, true, 0);
      }
      if (p_ < end_ && *p_ == '[') {
        ++p_;
        return array_elements(out, 0, true);
      }
      return false;
    }
  }

  // Room for a long list of records at once, instead of moving every record each time the list
  // grows: as many as the rest of the text holds at the first record's length (the records of
  // one list are printed alike). Answers whether room was made; a guess much too large (a short
  // list followed by a long one) is given back once the list ends.
  template <class V>
  bool make_room(V& out, std::size_t first_length) {
    if constexpr (fields::is_record<typename V::value_type>) {
      constexpr std::size_t shortest = 64;
      const std::size_t rest = static_cast<std::size_t>(end_ - p_);
      const std::size_t guess = 1 + rest / std::max(first_length, shortest);
      if (guess < 64) return false;
      out.reserve(guess);
      return true;
    } else {
      return false;
    }
  }

  // --- Records ----------------------------------------------------------------------------

  // The field with this key among those the tag holds, searched from `from` on (stored keys
  // come in declaration order); -1 for a key that is not one of them.
  template <class R>
  static int field_index(std::string_view key, std::size_t from, unsigned tag) {
    constexpr std::size_t n = fields::count<R>;
    for (std::size_t step = 0; step < n; ++step) {
      const std::size_t at = (from + step) % n;
      const std::string_view candidate = fields::keys<R>[at];
      if (candidate.size() == key.size() && candidate[0] == key[0] && candidate == key &&
          holds_at<R>(at, tag))
        return static_cast<int>(at);
    }
    return -1;
  }
  template <class R>
  static bool holds_at(std::size_t index, unsigned tag) {
    bool held = false;
    std::size_t i = 0;
    fields::each<R>([&](const auto& f) {
      if (i++ == index) held = fields::holds(f, tag);
    });
    return held;
  }
  template <class R>
  bool field_at(std::size_t index, R& out) {
    bool ok = false;
    std::size_t i = 0;
    fields::each<R>([&](const auto& f) {
      if (i++ == index) ok = value(out.*f.member);
    });
    return ok;
  }
  // Whether every held field that must be given was given (bit i of `seen` for field i).
  template <class R>
  static bool complete(std::uint32_t seen, unsigned tag) {
    bool ok = true;
    std::size_t i = 0;
    fields::each<R>([&](const auto& f) {
      using M = std::remove_reference_t<decltype(std::declval<R&>().*f.member)>;
      const bool given = (seen >> i++) & 1u;
      if (!given && !fields::is_optional<M> && f.presence == fields::Presence::required &&
          fields::holds(f, tag))
        ok = false;
    });
    return ok;
  }

  // The entries of a record's object form, after its "{" (and, when `first` is false, after
  // entries already read): each held field once, other keys checked and dropped.
  template <class R>
  bool object_entries(R& out, unsigned tag, bool first, std::uint32_t seen) {
    static_assert(fields::count<R> <= 32);
    std::size_t from = 0;
    while (true) {
      char c = next();
      if (c == '}') {
        ++p_;
        return complete<R>(seen, tag);
      }
      if (!first) {
        if (c != ',') return false;
        ++p_;
        ws();
      }
      first = false;
      std::string_view key;
      if (!name(key) || next() != ':') return false;
      ++p_;
      if constexpr (requires { fields::Record<R>::tag_key; }) {
        if (key == fields::Record<R>::tag_key) return false;  // the kind given twice
      }
      const int index = field_index<R>(key, from, tag);
      if (index < 0) {
        if (!skip()) return false;
        continue;
      }
      const std::uint32_t bit = 1u << index;
      if (seen & bit) return false;  // a field given twice
      seen |= bit;
      from = static_cast<std::size_t>(index) + 1;
      if (!field_at(static_cast<std::size_t>(index), out)) return false;
    }
  }

  // The elements of a record's array form, after its "[" (and, when `first` is false, after the
  // kind of a location): the held fields in order, no more elements than there are of them.
  template <class R>
  bool array_elements(R& out, unsigned tag, bool first) {
    constexpr std::size_t n = fields::count<R>;
    std::array<std::size_t, n> held{};
    std::size_t n_held = 0;
    for (std::size_t i = 0; i < n; ++i) {
      if (holds_at<R>(i, tag)) held[n_held++] = i;
    }
    std::uint32_t seen = 0;
    std::size_t k = 0;
    while (true) {
      const char c = next();
      if (c == ']') {
        ++p_;
        return complete<R>(seen, tag);
      }
      if (!first) {
        if (c != ',') return false;
        ++p_;
      }
      first = false;
      if (k >= n_held) return false;
      seen |= 1u << held[k];
      if (!field_at(held[k++], out)) return false;
    }
  }

  // A location: its kind first (a plain string), then the fields that kind holds.
  bool location(Location& out) {
    using Kind = fields::Enum<LocationKind>;
    const bool object = p_ < end_ && *p_ == '{';
    if (!object && (p_ == end_ || *p_ != '[')) return false;
    ++p_;
    ws();
    std::string_view text;
    if (object) {
      // The kind anywhere but first is left to the tree reader.
      if (!name(text) || text != fields::Record<Location>::tag_key || next() != ':') return false;
      ++p_;
      ws();
    }
    if (!name(text)) return false;
    const auto kind = Kind::from(text);
    if (!kind) return false;
    out.kind = *kind;
    const auto tag = static_cast<unsigned>(*kind);
    return object ? object_entries(out, tag, false, 0) : array_elements(out, tag, false);
  }

  const char* p_;
  const char* end_;
  std::string scratch_;
};

}  // namespace

std::optional<AppState> read_app_state_text(std::string_view text) {
  AppState state;
  Reader reader(text);
  if (!reader.root(state)) return std::nullopt;
  return state;
}

}  // namespace kivo::core
