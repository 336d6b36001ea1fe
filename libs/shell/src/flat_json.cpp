// The quick reading of a flat JSON object: strings copied in runs between escapes, checked as
// UTF-8 once; anything it does not read is left to the JSON library.
#include "flat_json.hpp"

#include <string>
#include <unordered_set>

#include "kivo/base/json_escape.hpp"
#include "kivo/base/utf8.hpp"

namespace kivo::shell {

namespace {

using Json = nlohmann::ordered_json;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

void skip_spaces(std::string_view text, std::size_t& at) {
  while (at < text.size() && is_space(text[at])) ++at;
}

// The string whose opening quote is at text[at], decoded into `out`; `at` moves past its closing
// quote. False for what the library reads instead: a \u escape, an unknown escape, a control
// character, bytes that are not UTF-8, no closing quote.
bool read_string(std::string_view text, std::size_t& at, std::string& out) {
  out.clear();
  std::size_t run = ++at;
  while (at < text.size()) {
    const auto c = static_cast<unsigned char>(text[at]);
    if (c == '"') {
      out.append(text.substr(run, at - run));
      ++at;
      return base::is_valid_utf8(out);
    }
    if (c < 0x20) return false;
    if (c != '\\') {
      ++at;
      continue;
    }
    out.append(text.substr(run, at - run));
    if (at + 1 >= text.size()) return false;
    if (!base::append_short_escape(text[at + 1], out)) return false;
    at += 2;
    run = at;
  }
  return false;
}

// null, true or false at text[at]; `at` moves past it.
std::optional<Json> read_literal(std::string_view text, std::size_t& at) {
  const std::string_view rest = text.substr(at);
  for (const auto& [word, value] :
       {std::pair<std::string_view, Json>{"null", nullptr}, {"true", true}, {"false", false}}) {
    if (rest.starts_with(word)) {
      at += word.size();
      return value;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<Json> parse_flat_object(std::string_view text) {
  std::size_t at = 0;
  skip_spaces(text, at);
  if (at >= text.size() || text[at] != '{') return std::nullopt;
  ++at;
  Json object = Json::object();
  std::unordered_set<std::string> keys;
  std::string key;
  skip_spaces(text, at);
  if (at < text.size() && text[at] == '}') {
    ++at;
  } else {
    for (;;) {
      skip_spaces(text, at);
      if (at >= text.size() || text[at] != '"' || !read_string(text, at, key)) return std::nullopt;
      // A key given twice is named by the library's reading.
      if (!keys.insert(key).second) return std::nullopt;
      skip_spaces(text, at);
      if (at >= text.size() || text[at] != ':') return std::nullopt;
      ++at;
      skip_spaces(text, at);
      if (at >= text.size()) return std::nullopt;
      Json value;
      if (text[at] == '"') {
        std::string string;
        if (!read_string(text, at, string)) return std::nullopt;
        value = std::move(string);
      } else if (auto literal = read_literal(text, at)) {
        value = std::move(*literal);
      } else {
        return std::nullopt;
      }
      object[key] = std::move(value);
      skip_spaces(text, at);
      if (at >= text.size()) return std::nullopt;
      if (text[at] == '}') {
        ++at;
        break;
      }
      if (text[at] != ',') return std::nullopt;
      ++at;
    }
  }
  skip_spaces(text, at);
  if (at != text.size()) return std::nullopt;
  return object;
}

}  // namespace kivo::shell
