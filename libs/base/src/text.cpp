// Trimming Unicode and ASCII white space, and splitting text into words.
#include "kivo/base/text.hpp"

#include "kivo/base/utf8.hpp"

namespace kivo::base {

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string trim_end_text(std::string_view text) {
  std::size_t end = 0, i = 0;
  while (i < text.size()) {
    const Utf8Char c = decode_utf8_at(text, i);
    i += c.length;
    if (!c.valid || !is_unicode_space(c.code_point)) end = i;
  }
  return std::string(text.substr(0, end));
}

std::string trim_text(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const Utf8Char c = decode_utf8_at(text, i);
    if (!c.valid || !is_unicode_space(c.code_point)) break;
    i += c.length;
  }
  return trim_end_text(text.substr(i));
}

std::vector<std::string> split_words(std::string_view text) {
  std::vector<std::string> out;
  std::string word;
  for (std::size_t i = 0; i < text.size();) {
    const Utf8Char c = decode_utf8_at(text, i);
    if (c.valid && is_unicode_space(c.code_point)) {
      if (!word.empty()) out.push_back(std::move(word));
      word.clear();
    } else {
      word.append(text.substr(i, c.length));
    }
    i += c.length;
  }
  if (!word.empty()) out.push_back(std::move(word));
  return out;
}

std::string trim_ascii(std::string_view text) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; };
  std::size_t b = 0, e = text.size();
  while (b < e && space(text[b])) ++b;
  while (e > b && space(text[e - 1])) --e;
  return std::string(text.substr(b, e - b));
}

}  // namespace kivo::base
