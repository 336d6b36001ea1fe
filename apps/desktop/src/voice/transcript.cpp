// Removing annotations and noise words, and tidying the recognizer's transcript.
#include "transcript.hpp"

#include <algorithm>

#include "kivo/base/text.hpp"
#include "kivo/base/utf8.hpp"
#include "kivo/core/tasks/names.hpp"

namespace kivo::desktop {

namespace {

bool is_noise_word(std::string_view inner) {
  std::string word = core::lower_case_full(base::trim_text(inner));
  while (!word.empty() && word.back() == '.') word.pop_back();
  return std::find(std::begin(NOISE_WORDS), std::end(NOISE_WORDS), word) != std::end(NOISE_WORDS);
}

}  // namespace

std::string strip_noise_tags(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  for (;;) {
    const std::size_t open = text.find_first_of("[(", at);
    if (open == std::string_view::npos) {
      out.append(text.substr(at));
      return out;
    }
    out.append(text.substr(at, open - at));
    const char closing = text[open] == '[' ? ']' : ')';
    const std::size_t close = text.find(closing, open + 1);
    if (close == std::string_view::npos) {
      out.append(text.substr(open));
      return out;
    }
    const std::string_view inner = text.substr(open + 1, close - open - 1);
    if (closing == ')' && !is_noise_word(inner)) out.append(text.substr(open, close - open + 1));
    at = close + 1;
  }
}

std::string tidy_transcript(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool blank_owed = false;
  for (std::size_t at = 0; at < text.size();) {
    const base::Utf8Char c = base::decode_utf8_at(text, at);
    const char32_t cp = c.code_point;
    const bool control = cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp <= 0x9F);
    if (control || base::is_unicode_space(cp)) {
      blank_owed = !out.empty();
    } else {
      if (blank_owed) out.push_back(' ');
      blank_owed = false;
      out.append(text.substr(at, c.length));
    }
    at += c.length;
  }
  return out;
}

std::string finish_transcript(std::string_view raw) {
  return tidy_transcript(strip_noise_tags(base::utf8_lossy(raw)));
}

}  // namespace kivo::desktop
