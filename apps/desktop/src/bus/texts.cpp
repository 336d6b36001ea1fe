// Character cuts and elapsed times.
#include "texts.hpp"

#include "kivo/base/text.hpp"
#include "kivo/base/utf8.hpp"

namespace kivo::desktop {

HeadText head_chars(std::string_view text, std::size_t limit) {
  const std::string trimmed = base::trim_text(text);
  bool cut = false;
  std::string head = base::first_chars(trimmed, limit, &cut);
  if (!cut) return {trimmed, false};
  return {base::trim_end_text(head), true};
}

std::string format_elapsed(std::uint64_t seconds) {
  if (seconds <= 59) return std::to_string(seconds) + "s";
  const std::uint64_t rest = seconds % 60;
  return std::to_string(seconds / 60) + "m " + (rest < 10 ? "0" : "") + std::to_string(rest) + "s";
}

}  // namespace kivo::desktop
