// The screen model as it was first built, kept as the reference the screen is compared with:
// libvterm's own screen layer, its cells read back into the same text, the rows the terminal
// wrapped followed from the screen layer's damage and cursor moves. It takes two of the mends the
// screen made to it: it is fed whole UTF-8 characters (libvterm breaks a character split between
// two writes), and a resize resets the scroll region. The third, a REP with nothing to repeat (on
// which libvterm loops for ever), the streams fed to it avoid.
#pragma once

#include <vterm.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
    wrapped_into_.assign(static_cast<std::size_t>(std::max<int>(rows, 2)), false);
    static const VTermScreenCallbacks hooks = {
        .damage = &damage,
        .moverect = &move_rect,
        .movecursor = &move_cursor,
    };
    vterm_screen_set_callbacks(screen_, &hooks, this);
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
    wrapped_into_.assign(static_cast<std::size_t>(std::max<int>(rows, 2)), false);
    last_put_.reset();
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
      const bool wrapped = row + 1 < rows && wrapped_into_[static_cast<std::size_t>(row + 1)];
      for (int col = cols - 1; col >= 0 && last < 0; --col) {
        vterm_screen_get_cell(screen_, VTermPos{row, col}, &cell);
        if (wrapped ? cell.chars[0] != 0 : shows(cell)) last = col;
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
      if (!wrapped) out += '\n';
    }
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }

 private:
  struct Cell {
    int row = 0;
    int col = 0;
  };

  static int damage(VTermRect rect, void* self) {
    auto& s = *static_cast<ReferenceScreen*>(self);
    const bool one_character =
        rect.end_row - rect.start_row == 1 && rect.end_col - rect.start_col <= 2;
    if (rect.start_col == 0) {
      for (int row = std::max(rect.start_row, 0);
           row < rect.end_row && row < static_cast<int>(s.wrapped_into_.size()); ++row)
        s.wrapped_into_[static_cast<std::size_t>(row)] =
            one_character && s.last_put_ && s.last_put_->row == row - 1;
    }
    if (one_character) s.last_put_ = Cell{rect.start_row, rect.start_col};
    return 1;
  }

  static int move_rect(VTermRect dest, VTermRect src, void* self) {
    auto& s = *static_cast<ReferenceScreen*>(self);
    int rows = 0, cols = 0;
    vterm_get_size(s.vt_, &rows, &cols);
    if (src.start_col != 0 || src.end_col != cols) return 1;
    const int count = src.end_row - src.start_row;
    const int all = static_cast<int>(s.wrapped_into_.size());
    std::vector<bool> moved = s.wrapped_into_;
    for (int i = 0; i < count; ++i) {
      const int from = src.start_row + i, to = dest.start_row + i;
      if (from >= 0 && from < all && to >= 0 && to < all)
        moved[static_cast<std::size_t>(to)] = s.wrapped_into_[static_cast<std::size_t>(from)];
    }
    if (dest.start_row >= 0 && dest.start_row < all && count > 0 && dest.start_row != src.start_row)
      moved[static_cast<std::size_t>(dest.start_row)] = false;
    s.wrapped_into_ = std::move(moved);
    if (s.last_put_ && s.last_put_->row >= src.start_row &&
        s.last_put_->row < src.start_row + count)
      s.last_put_->row += dest.start_row - src.start_row;
    return 1;
  }

  static int move_cursor(VTermPos pos, VTermPos, int, void* self) {
    auto& s = *static_cast<ReferenceScreen*>(self);
    if (s.last_put_ && s.last_put_->row == pos.row && s.last_put_->col == pos.col) return 1;
    s.last_put_.reset();
    return 1;
  }

  void write(std::string_view rest) {
    while (!rest.empty()) {
      std::size_t n = rest.size() > 65536 ? whole(rest.substr(0, 65536)) : rest.size();
      if (n == 0) n = std::min<std::size_t>(rest.size(), 65536);
      vterm_input_write(vt_, rest.data(), n);
      rest.remove_prefix(n);
    }
  }

  // The length of the bytes without the first bytes of a character cut off at their end.
  static std::size_t whole(std::string_view bytes) {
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
  std::vector<bool> wrapped_into_;
  std::optional<Cell> last_put_;
};

}  // namespace kivo::test
