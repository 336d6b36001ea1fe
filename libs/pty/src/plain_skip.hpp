// Plain output scrolled off unseen: in a stretch of plain bytes (printable ASCII, CR and LF)
// at the end of the output, the part that cannot change the screen because what follows it
// scrolls it all away, so that a flood of lines costs the screen only its last screenful.
//
// Why the part can go: with the scroll region the whole screen and every line of single size,
// rows - 1 line feeds bring the cursor to the bottom row from wherever it stood; the carriage
// return after them puts it at the first column with no wrap pending, the same place whatever
// came before; the next character printed is then the same character in the same cell whatever
// came before, and so is all that follows; from it, rows line feeds scroll every row that might
// differ (cells, wrap marks) away. So the screen after the stretch is the same whether the part
// before those line feeds was read or left out.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>

namespace kivo::pty {

inline bool is_plain(unsigned char b) { return (b >= 0x20 && b <= 0x7e) || b == '\r' || b == '\n'; }

// Where the plain stretch at the end of `bytes` begins: whole blocks of 32 bytes are looked at in
// one go (the compiler makes a few vector instructions of the block's loop), so that a flood
// costs the screen little more than reading it.
inline std::size_t plain_stretch_start(std::string_view bytes) {
  constexpr std::size_t block = 32;
  std::size_t plain = bytes.size();
  while (plain >= block) {
    const char* at = bytes.data() + plain - block;
    unsigned char other = 0;
    for (std::size_t i = 0; i < block; ++i) {
      const auto b = static_cast<unsigned char>(at[i]);
      other |= static_cast<unsigned char>((static_cast<unsigned char>(b - 0x20) > 0x5e) &
                                          (b != '\r') & (b != '\n'));
    }
    if (other != 0) break;
    plain -= block;
  }
  while (plain > 0 && is_plain(static_cast<unsigned char>(bytes[plain - 1]))) --plain;
  return plain;
}

// [from, to) of `bytes` that may be left out for a screen of `rows` rows, or none. `from` comes
// right after a CR or LF, `to` is at an LF, and everything from `from` to the end is plain.
inline std::optional<std::pair<std::size_t, std::size_t>> skippable_plain(std::string_view bytes,
                                                                          int rows) {
  const std::size_t n = bytes.size();
  const std::size_t plain = plain_stretch_start(bytes);
  // Back from the end: the last character printed with rows line feeds after it, then the
  // carriage return before it.
  std::size_t at = n;
  int feeds = 0;
  bool printed = false;
  for (;;) {
    if (at == plain) return std::nullopt;
    const char b = bytes[--at];
    if (b == '\n') {
      ++feeds;
    } else if (b == '\r') {
      if (printed) break;
    } else if (feeds >= rows) {
      printed = true;
    }
  }
  // Then rows - 1 line feeds before it: the last of them is where the kept part begins.
  std::size_t to = at;
  for (int before = 0; before < rows - 1;) {
    if (to == plain) return std::nullopt;
    if (bytes[--to] == '\n') ++before;
  }
  // The part left out begins after a CR or LF (a run of text of its own), at the stretch's start
  // when that is where these bytes begin.
  std::size_t from = plain;
  while (from > 0 && from < to && bytes[from - 1] != '\r' && bytes[from - 1] != '\n') ++from;
  if (from >= to) return std::nullopt;
  return std::pair{from, to};
}

}  // namespace kivo::pty
