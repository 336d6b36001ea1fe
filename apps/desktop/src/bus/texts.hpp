// The small text operations of the bus: the cut of long texts by characters and the elapsed
// time as agents read it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kivo::desktop {

struct HeadText {
  std::string text;
  bool cut = false;
};

// The text trimmed; when it holds more than `limit` characters, its first `limit` characters
// without trailing white space, marked as cut.
HeadText head_chars(std::string_view text, std::size_t limit);

// "59s", "1m 00s", "2m 05s".
std::string format_elapsed(std::uint64_t seconds);

}  // namespace kivo::desktop
