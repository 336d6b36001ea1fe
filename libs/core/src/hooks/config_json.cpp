// The configuration JSON value: its parser, its two printed forms and its deep equality.
#include "kivo/core/hooks/config_json.hpp"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

#include "kivo/base/json_escape.hpp"
#include "kivo/base/utf8.hpp"

namespace kivo::core {

namespace {

// The kind of a JSON number text, none when the text is not one:
// -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
std::optional<ConfigJson::NumberKind> number_kind_of(std::string_view s) {
  std::size_t i = 0;
  auto digits = [&] {
    std::size_t start = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    return i - start;
  };
  bool negative = i < s.size() && s[i] == '-';
  if (negative) ++i;
  if (i < s.size() && s[i] == '0') {
    ++i;
  } else if (digits() == 0) {
    return std::nullopt;
  }
  bool floating = false;
  if (i < s.size() && s[i] == '.') {
    ++i;
    if (digits() == 0) return std::nullopt;
    floating = true;
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (digits() == 0) return std::nullopt;
    floating = true;
  }
  if (i != s.size()) return std::nullopt;
  if (floating) return ConfigJson::NumberKind::floating;
  return negative ? ConfigJson::NumberKind::negative : ConfigJson::NumberKind::non_negative;
}

// Deep enough for any configuration file, shallow enough for the stack.
constexpr int max_depth = 128;

class Parser {
 public:
  explicit Parser(std::string_view text) : s_(text) {}

  Result<ConfigJson> document() {
    skip_space();
    ConfigJson value;
    if (!parse_value(value, 0)) return fail(error_);
    skip_space();
    if (i_ != s_.size()) return fail(at("trailing characters", i_));
    return value;
  }

 private:
  // "<what> at line L column C" for the character at `pos` (columns count from 1; past the end,
  // the last character).
  std::string at(std::string_view what, std::size_t pos) const {
    if (s_.empty()) return fmt::format("{} at line 1 column 0", what);
    pos = std::min(pos, s_.size() - 1);
    std::size_t line = 1, column = 0;
    for (std::size_t k = 0; k < pos; ++k) {
      if (s_[k] == '\n') {
        ++line;
        column = 0;
      } else {
        ++column;
      }
    }
    return fmt::format("{} at line {} column {}", what, line, column + 1);
  }
  // An error at the character being looked at, or at the one just consumed.
  bool error(std::string_view what) {
    error_ = at(what, i_);
    return false;
  }
  bool error_before(std::string_view what) {
    error_ = at(what, i_ == 0 ? 0 : i_ - 1);
    return false;
  }
  bool eof() const { return i_ >= s_.size(); }
  char peek() const { return s_[i_]; }

  void skip_space() {
    while (!eof() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) ++i_;
  }

  bool literal(std::string_view word) {
    for (char c : word) {
      if (eof()) return error("EOF while parsing a value");
      if (peek() != c) return error("expected ident");
      ++i_;
    }
    return true;
  }

  bool parse_value(ConfigJson& out, int depth) {
    if (eof()) return error("EOF while parsing a value");
    switch (peek()) {
      case 'n':
        if (!literal("null")) return false;
        out = ConfigJson();
        return true;
      case 't':
        if (!literal("true")) return false;
        out = ConfigJson::boolean(true);
        return true;
      case 'f':
        if (!literal("false")) return false;
        out = ConfigJson::boolean(false);
        return true;
      case '"': {
        std::string text;
        if (!parse_string(text)) return false;
        out = ConfigJson::string(std::move(text));
        return true;
      }
      case '[': return parse_array(out, depth + 1);
      case '{': return parse_object(out, depth + 1);
      default:
        if (peek() == '-' || (peek() >= '0' && peek() <= '9')) return parse_number(out);
        return error("expected value");
    }
  }

  bool parse_number(ConfigJson& out) {
    std::size_t start = i_;
    while (!eof()) {
      char c = peek();
      if ((c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E') {
        ++i_;
      } else {
        break;
      }
    }
    auto number = ConfigJson::number(s_.substr(start, i_ - start));
    if (!number) return error_before("invalid number");
    out = std::move(*number);
    return true;
  }

  bool hex4(char32_t& value) {
    value = 0;
    for (int k = 0; k < 4; ++k) {
      if (eof()) return error("EOF while parsing a string");
      char c = peek();
      int digit = c >= '0' && c <= '9'   ? c - '0'
                  : c >= 'a' && c <= 'f' ? c - 'a' + 10
                  : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                         : -1;
      if (digit < 0) return error("invalid escape");
      value = (value << 4) | static_cast<char32_t>(digit);
      ++i_;
    }
    return true;
  }

  bool parse_string(std::string& out) {
    ++i_;  // the opening quote
    while (true) {
      if (eof()) return error("EOF while parsing a string");
      char c = peek();
      if (c == '"') {
        ++i_;
        return true;
      }
      if (static_cast<unsigned char>(c) < 0x20) {
        return error("control character (\\u0000-\\u001F) found while parsing a string");
      }
      if (c != '\\') {
        out += c;
        ++i_;
        continue;
      }
      ++i_;
      if (eof()) return error("EOF while parsing a string");
      char e = peek();
      ++i_;
      if (base::append_short_escape(e, out)) continue;
      switch (e) {
        case 'u': {
          char32_t cp = 0;
          if (!hex4(cp)) return false;
          if (cp >= 0xDC00 && cp <= 0xDFFF)
            return error_before("lone trailing surrogate in hex escape");
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (i_ + 1 >= s_.size() || s_[i_] != '\\' || s_[i_ + 1] != 'u') {
              return error_before("lone leading surrogate in hex escape");
            }
            i_ += 2;
            char32_t low = 0;
            if (!hex4(low)) return false;
            if (low < 0xDC00 || low > 0xDFFF)
              return error_before("lone leading surrogate in hex escape");
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          }
          base::append_utf8(out, cp);
          break;
        }
        default: return error_before("invalid escape");
      }
    }
  }

  bool parse_array(ConfigJson& out, int depth) {
    if (depth > max_depth) return error("recursion limit exceeded");
    ++i_;  // [
    out = ConfigJson::array();
    skip_space();
    if (!eof() && peek() == ']') {
      ++i_;
      return true;
    }
    while (true) {
      ConfigJson item;
      skip_space();
      if (!parse_value(item, depth)) return false;
      out.push_back(std::move(item));
      skip_space();
      if (eof()) return error("EOF while parsing a list");
      if (peek() == ',') {
        ++i_;
        skip_space();
        if (!eof() && peek() == ']') return error("trailing comma");
        continue;
      }
      if (peek() == ']') {
        ++i_;
        return true;
      }
      return error("expected `,` or `]`");
    }
  }

  bool parse_object(ConfigJson& out, int depth) {
    if (depth > max_depth) return error("recursion limit exceeded");
    ++i_;  // {
    out = ConfigJson::object();
    skip_space();
    if (!eof() && peek() == '}') {
      ++i_;
      return true;
    }
    while (true) {
      skip_space();
      if (eof()) return error("EOF while parsing an object");
      if (peek() != '"') return error("key must be a string");
      std::string key;
      if (!parse_string(key)) return false;
      skip_space();
      if (eof()) return error("EOF while parsing an object");
      if (peek() != ':') return error("expected `:`");
      ++i_;
      skip_space();
      ConfigJson value;
      if (!parse_value(value, depth)) return false;
      out.set(std::move(key), std::move(value));
      skip_space();
      if (eof()) return error("EOF while parsing an object");
      if (peek() == ',') {
        ++i_;
        skip_space();
        if (!eof() && peek() == '}') return error("trailing comma");
        continue;
      }
      if (peek() == '}') {
        ++i_;
        return true;
      }
      return error("expected `,` or `}`");
    }
  }

  std::string_view s_;
  std::size_t i_ = 0;
  std::string error_;
};

void write_string(std::string& out, std::string_view s) {
  static constexpr char hex[] = "0123456789abcdef";
  out += '"';
  for (char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          out += "\\u00";
          out += hex[(c >> 4) & 0xF];
          out += hex[c & 0xF];
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

// Writes the value; `indent` empty means the compact form.
void write_value(const ConfigJson& v, std::string& out, std::string_view indent, int depth) {
  const bool pretty = !indent.empty();
  auto newline = [&](int level) {
    if (!pretty) return;
    out += '\n';
    for (int k = 0; k < level; ++k) out.append(indent);
  };
  switch (v.type()) {
    case ConfigJson::Type::null: out += "null"; return;
    case ConfigJson::Type::boolean: out += v.as_bool() ? "true" : "false"; return;
    case ConfigJson::Type::number: out += v.text(); return;
    case ConfigJson::Type::string: write_string(out, v.text()); return;
    case ConfigJson::Type::array: {
      if (v.items().empty()) {
        out += "[]";
        return;
      }
      out += '[';
      bool first = true;
      for (const ConfigJson& item : v.items()) {
        if (!first) out += ',';
        first = false;
        newline(depth + 1);
        write_value(item, out, indent, depth + 1);
      }
      newline(depth);
      out += ']';
      return;
    }
    case ConfigJson::Type::object: {
      if (v.members().empty()) {
        out += "{}";
        return;
      }
      out += '{';
      bool first = true;
      for (const ConfigJson::Member& m : v.members()) {
        if (!first) out += ',';
        first = false;
        newline(depth + 1);
        write_string(out, m.key);
        out += pretty ? ": " : ":";
        write_value(m.value, out, indent, depth + 1);
      }
      newline(depth);
      out += '}';
      return;
    }
  }
}

bool numbers_equal(const ConfigJson& a, const ConfigJson& b) {
  if (a.number_kind() != b.number_kind()) return false;
  // Integer texts are canonical (JSON allows no leading zeros), whatever their size.
  if (a.number_kind() != ConfigJson::NumberKind::floating) return a.text() == b.text();
  double x = 0, y = 0;
  const std::string& ta = a.text();
  const std::string& tb = b.text();
  auto ra = std::from_chars(ta.data(), ta.data() + ta.size(), x);
  auto rb = std::from_chars(tb.data(), tb.data() + tb.size(), y);
  if (ra.ec != std::errc() || rb.ec != std::errc()) return ta == tb;  // beyond a double's range
  return x == y;
}

}  // namespace

ConfigJson ConfigJson::boolean(bool value) {
  ConfigJson v;
  v.type_ = Type::boolean;
  v.bool_ = value;
  return v;
}

ConfigJson ConfigJson::string(std::string text) {
  ConfigJson v;
  v.type_ = Type::string;
  v.text_ = std::move(text);
  return v;
}

ConfigJson ConfigJson::integer(std::int64_t value) {
  ConfigJson v;
  v.type_ = Type::number;
  v.number_kind_ = value < 0 ? NumberKind::negative : NumberKind::non_negative;
  v.text_ = std::to_string(value);
  return v;
}

std::optional<ConfigJson> ConfigJson::number(std::string_view text) {
  auto kind = number_kind_of(text);
  if (!kind) return std::nullopt;
  ConfigJson v;
  v.type_ = Type::number;
  v.number_kind_ = *kind;
  v.text_ = std::string(text);
  return v;
}

ConfigJson ConfigJson::array(std::vector<ConfigJson> items) {
  ConfigJson v;
  v.type_ = Type::array;
  v.items_ = std::move(items);
  return v;
}

ConfigJson ConfigJson::object(std::vector<Member> members) {
  ConfigJson v;
  v.type_ = Type::object;
  for (Member& m : members) v.set(std::move(m.key), std::move(m.value));
  return v;
}

std::vector<ConfigJson>& ConfigJson::items() { return items_; }
const std::vector<ConfigJson>& ConfigJson::items() const { return items_; }
std::vector<ConfigJson::Member>& ConfigJson::members() { return members_; }
const std::vector<ConfigJson::Member>& ConfigJson::members() const { return members_; }

ConfigJson* ConfigJson::find(std::string_view key) {
  for (Member& m : members_)
    if (m.key == key) return &m.value;
  return nullptr;
}

const ConfigJson* ConfigJson::find(std::string_view key) const {
  for (const Member& m : members_)
    if (m.key == key) return &m.value;
  return nullptr;
}

ConfigJson& ConfigJson::set(std::string key, ConfigJson value) {
  if (ConfigJson* existing = find(key)) {
    *existing = std::move(value);
    return *existing;
  }
  members_.push_back(Member{std::move(key), std::move(value)});
  return members_.back().value;
}

bool ConfigJson::remove(std::string_view key) {
  auto it =
      std::find_if(members_.begin(), members_.end(), [&](const Member& m) { return m.key == key; });
  if (it == members_.end()) return false;
  if (std::next(it) != members_.end()) *it = std::move(members_.back());
  members_.pop_back();
  return true;
}

void ConfigJson::push_back(ConfigJson value) { items_.push_back(std::move(value)); }

Result<ConfigJson> parse_config_json(std::string_view text) {
  if (!base::is_valid_utf8(text)) return fail("stream did not contain valid UTF-8");
  return Parser(text).document();
}

void write_json_value(const ConfigJson& value, std::string& out, std::string_view indent) {
  write_value(value, out, indent, 0);
}

std::string pretty_json(const ConfigJson& value) {
  std::string out;
  write_json_value(value, out, "  ");
  return out;
}

std::string compact_json(const ConfigJson& value) {
  std::string out;
  write_value(value, out, "", 0);
  return out;
}

bool json_equal(const ConfigJson& a, const ConfigJson& b) {
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case ConfigJson::Type::null: return true;
    case ConfigJson::Type::boolean: return a.as_bool() == b.as_bool();
    case ConfigJson::Type::number: return numbers_equal(a, b);
    case ConfigJson::Type::string: return a.text() == b.text();
    case ConfigJson::Type::array:
      return std::equal(a.items().begin(), a.items().end(), b.items().begin(), b.items().end(),
                        [](const ConfigJson& x, const ConfigJson& y) { return json_equal(x, y); });
    case ConfigJson::Type::object: {
      if (a.members().size() != b.members().size()) return false;
      for (const ConfigJson::Member& m : a.members()) {
        const ConfigJson* other = b.find(m.key);
        if (!other || !json_equal(m.value, *other)) return false;
      }
      return true;
    }
  }
  return false;
}

}  // namespace kivo::core
