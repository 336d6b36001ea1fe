// The screen model on libvterm: feeding, resizing, and the text of the screen shown.
#include "kivo/pty/screen.hpp"

#include <vterm.h>

#include <algorithm>

#include "kivo/base/utf8.hpp"

namespace kivo::pty {

namespace {

constexpr std::uint32_t wide_continuation = 0xFFFFFFFFu;

std::uint16_t at_least_two(std::uint16_t n) { return std::max<std::uint16_t>(n, 2); }

// A cell's code point in UTF-8; anything past U+10FFFF is left out.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp <= 0x10FFFF) base::append_utf8(out, static_cast<char32_t>(cp));
}

// A cell that shows something: a printed character other than a blank, or the right half of a
// wide character.
bool holds_character(const VTermScreenCell& cell) {
  return cell.chars[0] != 0 && cell.chars[0] != ' ';
}

void discard_output(const char*, size_t, void*) {}

}  // namespace

struct Screen::Hooks {
  static int damage(VTermRect rect, void* self) {
    static_cast<Screen*>(self)->on_damage(rect.start_row, rect.end_row, rect.start_col,
                                          rect.end_col);
    return 1;
  }
  // Answering 1 tells the emulator the moved cells need no damage of their own.
  static int move_rect(VTermRect dest, VTermRect src, void* self) {
    auto* screen = static_cast<Screen*>(self);
    int rows = 0, cols = 0;
    vterm_get_size(screen->vt_, &rows, &cols);
    if (src.start_col == 0 && src.end_col == cols)  // whole rows: a scroll, lines in or out
      screen->on_move_rows(dest.start_row, src.start_row, src.end_row - src.start_row);
    return 1;
  }
  static int move_cursor(VTermPos pos, VTermPos, int, void* self) {
    static_cast<Screen*>(self)->on_move_cursor(pos.row, pos.col);
    return 1;
  }
};

Screen::Screen(std::uint16_t rows, std::uint16_t cols) {
  vt_ = vterm_new(at_least_two(rows), at_least_two(cols));
  vterm_set_utf8(vt_, 1);
  vterm_output_set_callback(vt_, discard_output, nullptr);
  screen_ = vterm_obtain_screen(vt_);
  wrapped_into_.assign(at_least_two(rows), false);
  static const VTermScreenCallbacks hooks = {
      .damage = &Hooks::damage,
      .moverect = &Hooks::move_rect,
      .movecursor = &Hooks::move_cursor,
  };
  vterm_screen_set_callbacks(screen_, &hooks, this);
  vterm_screen_enable_altscreen(screen_, 1);
  vterm_screen_reset(screen_, 1);
}

void Screen::on_damage(int start_row, int end_row, int start_col, int end_col) {
  const bool one_character = end_row - start_row == 1 && end_col - start_col <= 2;
  if (start_col == 0) {
    for (int row = std::max(start_row, 0);
         row < end_row && row < static_cast<int>(wrapped_into_.size()); ++row) {
      // Put by the wrap: the character before it was put on the row above, and the cursor did
      // not move in between.
      wrapped_into_[row] = one_character && last_put_ && last_put_->row == row - 1;
    }
  }
  // An erase (a wider damage) comes between the two characters of a wrap at the bottom row,
  // where the wrap scrolls; it neither is nor forgets the last character put.
  if (one_character) last_put_ = Cell{start_row, start_col};
}

void Screen::on_move_cursor(int row, int col) {
  // The cursor stays on a character put in the last column until the next one wraps; the
  // emulator reports that stop as a move onto the character itself.
  if (last_put_ && last_put_->row == row && last_put_->col == col) return;
  last_put_.reset();
}

void Screen::on_move_rows(int dest_row, int src_row, int count) {
  const int rows = static_cast<int>(wrapped_into_.size());
  std::vector<bool> moved = wrapped_into_;
  for (int i = 0; i < count; ++i) {
    const int from = src_row + i, to = dest_row + i;
    if (from >= 0 && from < rows && to >= 0 && to < rows) moved[to] = wrapped_into_[from];
  }
  // The first row moved no longer lies below the row it went on from.
  if (dest_row >= 0 && dest_row < rows && count > 0 && dest_row != src_row) moved[dest_row] = false;
  wrapped_into_ = std::move(moved);
  if (last_put_ && last_put_->row >= src_row && last_put_->row < src_row + count)
    last_put_->row += dest_row - src_row;
}

Screen::~Screen() { vterm_free(vt_); }

void Screen::feed(std::string_view bytes) {
  std::lock_guard lock(mutex_);
  vterm_input_write(vt_, bytes.data(), bytes.size());
}

void Screen::resize(std::uint16_t rows, std::uint16_t cols) {
  std::lock_guard lock(mutex_);
  vterm_set_size(vt_, at_least_two(rows), at_least_two(cols));
  // Rows are cut or padded, never reflowed: no row goes on in the next any more.
  wrapped_into_.assign(at_least_two(rows), false);
  last_put_.reset();
}

std::uint16_t Screen::rows() const {
  std::lock_guard lock(mutex_);
  int rows = 0, cols = 0;
  vterm_get_size(vt_, &rows, &cols);
  return static_cast<std::uint16_t>(rows);
}

std::uint16_t Screen::cols() const {
  std::lock_guard lock(mutex_);
  int rows = 0, cols = 0;
  vterm_get_size(vt_, &rows, &cols);
  return static_cast<std::uint16_t>(cols);
}

std::string Screen::text() const {
  std::lock_guard lock(mutex_);
  int rows = 0, cols = 0;
  vterm_get_size(vt_, &rows, &cols);
  std::string out;
  VTermScreenCell cell;
  for (int row = 0; row < rows; ++row) {
    int last = -1;
    const bool wrapped = row + 1 < rows && wrapped_into_[static_cast<std::size_t>(row + 1)];
    // A wrapped row goes on in the next one: the blanks printed at its end are part of the
    // line (a cell never written, left by a wide character that did not fit, is not).
    for (int col = cols - 1; col >= 0 && last < 0; --col) {
      vterm_screen_get_cell(screen_, VTermPos{row, col}, &cell);
      if (wrapped ? cell.chars[0] != 0 : holds_character(cell)) last = col;
    }
    for (int col = 0; col <= last; ++col) {
      vterm_screen_get_cell(screen_, VTermPos{row, col}, &cell);
      if (cell.chars[0] == wide_continuation) continue;
      if (cell.chars[0] == 0) {
        out += ' ';
        continue;
      }
      for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i] != 0; ++i)
        append_utf8(out, cell.chars[i]);
    }
    if (!wrapped) out += '\n';
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

}  // namespace kivo::pty
