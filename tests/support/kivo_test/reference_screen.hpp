// The screen model as it was first built, kept as the reference the screen is compared with:
// libvterm's own screen layer, its cells read back into the same text. It takes two of the mends
// the screen made to it: it is fed whole UTF-8 characters (libvterm breaks a character split
// between two writes), and a resize resets the scroll region. The third, a REP with nothing to
// repeat (on which libvterm loops for ever), the streams fed to it avoid.
#pragma once

#include <vterm.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "kivo/base/utf8.hpp"

namespace kivo::test {

class ReferenceScreen {
 public:
  ReferenceScreen(std::uint16_t rows, std::uint16_t cols) {
    vt_ = vterm_new(std::max<int>(rows, 2), std::max<int>(cols, 2));
    vterm_set_utf8(vt_, 1);
    vterm_output_set_callback(
        vt_, [](const char*, size_t, void*) {}, nullptr);
    screen_ = vterm_obtain_screen(vt_);
    vterm_screen_enable_altscreen(screen_, 1);
    vterm_screen_reset(screen_, 1);
  }
  ~ReferenceScreen() { vterm_free(vt_); }
  ReferenceScreen(const ReferenceScreen&) = delete;
  ReferenceScreen& operator=(const ReferenceScreen&) = delete;

  // Whole characters: the bytes of one cut off at the end wait for the next feed. A long feed
  // goes in writes of at most 64 KiB, cut between characters (libvterm sizes buffers on the
  // stack by the length of one write).
  void feed(std::string_view bytes) {
    held_.append(bytes);
    std::string_view rest = held_;
    rest = rest.substr(0, whole(rest));
    const std::size_t fed = rest.size();
    write(rest);
    held_.erase(0, fed);
  }
  // The scroll region goes back to the whole screen, as the screen does on a resize (libvterm
  // alone writes outside its buffers when a margin is left below the new bottom row).
  void resize(std::uint16_t rows, std::uint16_t cols) {
    vterm_set_size(vt_, std::max<int>(rows, 2), std::max<int>(cols, 2));
    VTermPos cursor;
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &cursor);
    const std::string reset = "\x1b[r\x1b[" + std::to_string(std::max(cursor.row, 0) + 1) + ";" +
                              std::to_string(std::max(cursor.col, 0) + 1) + "H";
    vterm_input_write(vt_, reset.data(), reset.size());
  }

  std::string text() const {
    int rows = 0, cols = 0;
    vterm_get_size(vt_, &rows, &cols);
    std::string out;
    VTermScreenCell cell;
    const auto shows = [](const VTermScreenCell& c) {
      return c.chars[0] != 0 && c.chars[0] != ' ';
    };
    for (int row = 0; row < rows; ++row) {
      int last = -1;
      for (int col = cols - 1; col >= 0 && last < 0; --col) {
        vterm_screen_get_cell(screen_, VTermPos{row, col}, &cell);
        if (shows(cell)) last = col;
      }
      for (int col = 0; col <= last; ++col) {
        vterm_screen_get_cell(screen_, VTermPos{row, col}, &cell);
        if (cell.chars[0] == 0xFFFFFFFFu) continue;
        if (cell.chars[0] == 0) {
          out += ' ';
          continue;
        }
        for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i] != 0; ++i)
          if (cell.chars[i] <= 0x10FFFF)
            base::append_utf8(out, static_cast<char32_t>(cell.chars[i]));
      }
      const bool wrapped = row + 1 < rows && last == cols - 1;
      if (!wrapped) out += '\n';
    }
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }

 private:
  void write(std::string_view rest) {
    while (!rest.empty()) {
      std::size_t n = rest.size() > 65536 ? whole(rest.substr(0, 65536)) : rest.size();
      if (n == 0) n = std::min<std::size_t>(rest.size(), 65536);
      vterm_input_write(vt_, rest.data(), n);
      rest.remove_prefix(n);
    }
  }

  // The length of the bytes without what is cut off at their end: a character's first bytes or
  // an ESC.
  static std::size_t whole(std::string_view bytes) {
    if (!bytes.empty() && bytes.back() == '\x1b') return bytes.size() - 1;
    for (std::size_t back = 1; back <= 4 && back <= bytes.size(); ++back) {
      const auto b = static_cast<unsigned char>(bytes[bytes.size() - back]);
      if ((b & 0xC0) == 0x80) continue;
      if (b >= 0xC0 && back < (b >= 0xF0 ? 4u : b >= 0xE0 ? 3u : 2u)) return bytes.size() - back;
      break;
    }
    return bytes.size();
  }

  VTerm* vt_ = nullptr;
  VTermScreen* screen_ = nullptr;
  std::string held_;  // the bytes of a character cut off at the end of the last feed
};

}  // namespace kivo::test
