// The screen model: libvterm's state layer drawing into our grids, the backlog of output queued
// for it, resizing, and the text of the screen shown.
#include "kivo/pty/screen.hpp"

#include <vterm.h>

#include <algorithm>
#include <system_error>

#include "kivo/base/utf8.hpp"
#include "plain_skip.hpp"
#include "screen_grid.hpp"
#include "sequence_watch.hpp"

namespace kivo::pty {

namespace {

int at_least_two(std::uint16_t n) { return std::max<int>(n, 2); }

// A cell's code point in UTF-8; anything past U+10FFFF is left out.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp <= 0x10FFFF) base::append_utf8(out, static_cast<char32_t>(cp));
}

// A cell that shows something: a printed character other than a blank, or the right half of a
// wide character.
bool holds_character(const ScreenCell& cell) { return cell.chars[0] != 0 && cell.chars[0] != ' '; }

void discard_output(const char*, size_t, void*) {}

// The length of the bytes without the first bytes of a UTF-8 character cut off at their end.
std::size_t whole_characters(std::string_view bytes) {
  const std::size_t size = bytes.size();
  for (std::size_t back = 1; back <= 4 && back <= size; ++back) {
    const auto b = static_cast<unsigned char>(bytes[size - back]);
    if ((b & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    if (b < 0xC0) return size;         // ASCII: nothing is cut off
    const std::size_t length = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
    return back < length ? size - back : size;
  }
  return size;
}

// libvterm sizes buffers on the stack by the length of one write: a longer piece than a
// terminal's reads goes to it in several writes, cut between characters.
constexpr std::size_t longest_write = 65536;

void write_bounded(VTerm* vt, std::string_view bytes) {
  while (bytes.size() > longest_write) {
    std::size_t cut = whole_characters(bytes.substr(0, longest_write));
    if (cut == 0) cut = longest_write;
    vterm_input_write(vt, bytes.data(), cut);
    bytes.remove_prefix(cut);
  }
  if (!bytes.empty()) vterm_input_write(vt, bytes.data(), bytes.size());
}

}  // namespace

// The state layer's callbacks, as a screen of cells answers them: each callback does to the
// grid what a screen of libvterm's own does to its cells, and answers as that screen does, so
// the state layer behaves the same.
struct Screen::Hooks {
  static Screen& of(void* user) { return *static_cast<Screen*>(user); }

  static int put_glyph(VTermGlyphInfo* info, VTermPos pos, void* user) {
    ScreenGrid& grid = of(user).shown();
    ScreenCell* cell = grid.at(pos.row, pos.col);
    if (cell == nullptr) return 0;
    int i = 0;
    for (; i < cell_chars && info->chars[i] != 0; ++i) cell->chars[i] = info->chars[i];
    if (i < cell_chars) cell->chars[i] = 0;
    for (int col = 1; col < info->width; ++col)
      if (ScreenCell* right = grid.at(pos.row, pos.col + col)) right->chars[0] = wide_continuation;
    cell->protected_cell = info->protected_cell != 0;
    of(user).repeat_width_ = info->width;
    of(user).on_damage(pos.row, pos.row + 1, pos.col, pos.col + info->width);
    return 1;
  }

  // The cells of a rectangle erased.
  static int erase_cells(VTermRect rect, int selective, void* user) {
    Screen& screen = of(user);
    ScreenGrid& grid = screen.shown();
    int state_rows = 0, state_cols = 0;
    vterm_get_size(screen.vt_, &state_rows, &state_cols);
    for (int row = rect.start_row; row < state_rows && row < rect.end_row; ++row)
      grid.erase(row, rect.start_col, rect.end_col, selective != 0);
    return 1;
  }

  static int erase(VTermRect rect, int selective, void* user) {
    erase_cells(rect, selective, user);
    return damage(rect, 0, user);
  }

  static int damage(VTermRect rect, int, void* user) {
    of(user).on_damage(rect.start_row, rect.end_row, rect.start_col, rect.end_col);
    return 1;
  }

  // A move of whole rows, for the wrap marks.
  static int move_marks(VTermRect dest, VTermRect src, void* user) {
    Screen& screen = of(user);
    int rows = 0, cols = 0;
    vterm_get_size(screen.vt_, &rows, &cols);
    if (src.start_col == 0 && src.end_col == cols)
      screen.on_move_rows(dest.start_row, src.start_row, src.end_row - src.start_row);
    return 1;
  }

  // vterm_scroll_rect's moves, in its order of arguments: the destination first.
  static int move_rect(VTermRect dest, VTermRect src, void* user) {
    of(user).shown().move(dest.start_row, dest.start_col, src.start_row, src.start_col,
                          src.end_row - src.start_row, src.end_col - src.start_col);
    return 1;
  }

  // The cells first, then the marks and the damage of what the scroll left blank, as
  // libvterm's own screen reports a scroll.
  static int scroll_rect(VTermRect rect, int downward, int rightward, void* user) {
    vterm_scroll_rect(rect, downward, rightward, &move_rect, &erase_cells, user);
    vterm_scroll_rect(rect, downward, rightward, &move_marks, &damage, user);
    return 1;
  }

  static int move_cursor(VTermPos pos, VTermPos, int, void* user) {
    of(user).on_move_cursor(pos.row, pos.col);
    return 1;
  }

  static int set_term_prop(VTermProp prop, VTermValue* value, void* user) {
    Screen& screen = of(user);
    const bool whole_screen_drawn =
        (prop == VTERM_PROP_ALTSCREEN && value->boolean == 0) || prop == VTERM_PROP_REVERSE;
    if (prop == VTERM_PROP_ALTSCREEN) screen.alternate_shown_ = value->boolean != 0;
    if (whole_screen_drawn) screen.on_damage(0, screen.main_->rows(), 0, screen.main_->cols());
    return 1;
  }

  static int set_pen_attr(VTermAttr, VTermValue*, void*) { return 1; }

  // A line made double width keeps only its left half.
  static int set_line_info(int row, const VTermLineInfo* next, const VTermLineInfo* before,
                           void* user) {
    if (next->doublewidth != before->doublewidth || next->doubleheight != before->doubleheight) {
      const int cols = of(user).shown().cols();
      of(user).on_damage(row, row + 1, 0, next->doublewidth ? cols / 2 : cols);
      if (next->doublewidth) erase_cells(VTermRect{row, row + 1, cols / 2, cols}, 0, user);
    }
    return 1;
  }

  // Fewer rows on the main screen scroll it up by the rows under the cursor that hold text and
  // no longer fit; then both grids keep the cells both sizes share.
  static int resize(int rows, int cols, VTermPos* delta, void* user) {
    Screen& screen = of(user);
    ScreenGrid& main = *screen.main_;
    const int old_rows = main.rows(), old_cols = main.cols();
    if (!screen.alternate_shown_ && rows < old_rows) {
      VTermPos cursor;
      vterm_state_get_cursorpos(screen.state_, &cursor);
      int row = old_rows - 1;
      for (; row >= rows; --row) {
        bool blank = true;
        for (int col = 0; col < old_cols && blank; ++col) blank = main.at(row, col)->chars[0] == 0;
        if (!blank || cursor.row == row) break;
      }
      const int first_blank_row = row + 1;
      if (first_blank_row > rows) {
        scroll_rect(VTermRect{0, old_rows, 0, old_cols}, first_blank_row - rows, 0, user);
        delta->row -= first_blank_row - rows;
      }
    }
    screen.main_->resize(rows, cols);
    screen.alternate_->resize(rows, cols);
    return 1;
  }

  inline static const VTermStateCallbacks callbacks = {
      .putglyph = &put_glyph,
      .movecursor = &move_cursor,
      .scrollrect = &scroll_rect,
      .moverect = nullptr,
      .erase = &erase,
      .initpen = nullptr,
      .setpenattr = &set_pen_attr,
      .settermprop = &set_term_prop,
      .bell = nullptr,
      .resize = &resize,
      .setlineinfo = &set_line_info,
  };
};

Screen::Screen(std::uint16_t rows, std::uint16_t cols, ThreadStarter start_thread)
    : main_(std::make_unique<ScreenGrid>(at_least_two(rows), at_least_two(cols))),
      alternate_(std::make_unique<ScreenGrid>(at_least_two(rows), at_least_two(cols))),
      watch_(std::make_unique<SequenceWatch>()),
      start_thread_(std::move(start_thread)) {
  vt_ = vterm_new(at_least_two(rows), at_least_two(cols));
  vterm_set_utf8(vt_, 1);
  vterm_output_set_callback(vt_, discard_output, nullptr);
  state_ = vterm_obtain_state(vt_);
  wrapped_into_.assign(static_cast<std::size_t>(at_least_two(rows)), false);
  vterm_state_set_callbacks(state_, &Hooks::callbacks, this);
  vterm_state_reset(state_, 1);
}

void Screen::on_damage(int start_row, int end_row, int start_col, int end_col) {
  const bool one_character = end_row - start_row == 1 && end_col - start_col <= 2;
  if (start_col == 0) {
    for (int row = std::max(start_row, 0);
         row < end_row && row < static_cast<int>(wrapped_into_.size()); ++row) {
      // Put by the wrap: the character before it was put on the row above, and the cursor did
      // not move in between.
      wrapped_into_[static_cast<std::size_t>(row)] =
          one_character && last_put_ && last_put_->row == row - 1;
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
    if (from >= 0 && from < rows && to >= 0 && to < rows)
      moved[static_cast<std::size_t>(to)] = wrapped_into_[static_cast<std::size_t>(from)];
  }
  // The first row moved no longer lies below the row it went on from.
  if (dest_row >= 0 && dest_row < rows && count > 0 && dest_row != src_row)
    moved[static_cast<std::size_t>(dest_row)] = false;
  wrapped_into_ = std::move(moved);
  if (last_put_ && last_put_->row >= src_row && last_put_->row < src_row + count)
    last_put_->row += dest_row - src_row;
}

Screen::~Screen() {
  std::thread feeder;
  {
    std::lock_guard lock(backlog_mutex_);
    destroying_ = true;
    feeder = std::move(feeder_);
  }
  backlog_changed_.notify_all();
  if (feeder.joinable()) feeder.join();
  vterm_free(vt_);
}

void Screen::run_feeder() {
  bool passed = false;  // a burst was interpreted already
  for (;;) {
    {
      std::unique_lock lock(backlog_mutex_);
      // Output that came while the last burst was interpreted: a flood goes on.
      const bool flood = passed && !backlog_ends_.empty();
      feeder_idle_ = true;
      const bool more = backlog_changed_.wait_for(
          lock, screen_feeder_idle, [&] { return destroying_ || !backlog_ends_.empty(); });
      feeder_idle_ = false;
      if (!more || destroying_) {
        feeder_running_ = false;
        return;
      }
      // A burst is taken whole: the rest of it comes meanwhile, and what scrolls off unseen in
      // it is left out at once. When more came during that wait or during the last pass (a
      // flood), the burst goes on gathering, so that a flood costs the emulator a few passes a
      // second, each over its last screenful, and this thread one wake-up for each.
      const auto taken = [&] { return destroying_ || backlog_.size() >= screen_burst_bytes; };
      if (flood) {
        backlog_changed_.wait_for(lock, screen_flood_wait, taken);
      } else {
        const std::size_t first = backlog_.size();
        if (!backlog_changed_.wait_for(lock, screen_burst_wait, taken) && backlog_.size() > first)
          backlog_changed_.wait_for(lock, screen_flood_wait - screen_burst_wait, taken);
      }
      if (destroying_) {
        feeder_running_ = false;
        return;
      }
    }
    catch_up();
    passed = true;
  }
}

// Each piece goes to the emulator as one write, as it was read: libvterm's reading of some
// streams (a character set chosen by the first byte of a write) depends on where writes begin.
// The bytes of a character cut off at the end of a piece wait for the next one, since libvterm
// takes a character whose bytes come in two writes for broken ones.
void Screen::write_piece(std::string_view piece) {
  std::string joined;
  if (!cut_off_.empty()) {
    joined = std::move(cut_off_) + std::string(piece);
    cut_off_.clear();
    piece = joined;
  }
  const std::size_t whole = whole_characters(piece);
  write_watched(piece.substr(0, whole));
  cut_off_.assign(piece.substr(whole));
  reset_margins_when_due();
}

// libvterm repeats the last character printed for REP until the cursor has moved by the width
// of that character, and so loops for ever when that width is 0: before anything was printed, or
// after a combining mark that had nothing to join. Such a REP is cancelled (CAN in place of its
// final byte). The width is the last one printed by text or REP; DECALN prints without changing
// what REP repeats. A cursor restored to a place the screen no longer has (it was saved before a
// resize made the screen smaller) is brought back onto the screen, as libvterm does not, and would
// then read and write outside its buffers.
void Screen::write_watched(std::string_view bytes) {
  std::size_t start = 0;
  for (std::size_t i = watch_->next_relevant(bytes, 0); i < bytes.size();
       i = watch_->next_relevant(bytes, i + 1)) {
    switch (watch_->step(static_cast<unsigned char>(bytes[i]))) {
      case SequenceWatch::Found::nothing: break;
      case SequenceWatch::Found::repeat:
        write_bounded(vt_, bytes.substr(start, i - start));
        write_bounded(vt_, repeat_width_ > 0 ? std::string_view("b") : std::string_view("\x18"));
        start = i + 1;
        break;
      case SequenceWatch::Found::alignment: {
        write_bounded(vt_, bytes.substr(start, i - start));
        const int width = repeat_width_;
        write_bounded(vt_, bytes.substr(i, 1));
        repeat_width_ = width;
        start = i + 1;
        break;
      }
      case SequenceWatch::Found::restore: {
        write_bounded(vt_, bytes.substr(start, i + 1 - start));
        start = i + 1;
        VTermPos cursor;
        vterm_state_get_cursorpos(state_, &cursor);
        int rows = 0, cols = 0;
        vterm_get_size(vt_, &rows, &cols);
        // A move by one, which libvterm bounds to the screen (or to the scroll region).
        if (cursor.row >= rows) write_bounded(vt_, "\x1b[A");
        if (cursor.col >= cols) write_bounded(vt_, "\x1b[D");
        break;
      }
    }
  }
  write_bounded(vt_, bytes.substr(start));
}

void Screen::drain_backlog() {
  for (;;) {
    {
      std::lock_guard lock(backlog_mutex_);
      if (backlog_ends_.empty()) return;
      std::swap(backlog_, feeding_);
      std::swap(backlog_ends_, feeding_ends_);
    }
    // A flood of plain lines: what scrolls off unseen is left out (see plain_skip.hpp), when the
    // output stands outside any sequence there, the scroll region is the whole screen and every
    // line is of single size.
    const auto skip = skippable_plain(feeding_, main_->rows());
    const std::string_view taken(feeding_);
    std::size_t start = 0, skipped_to = 0;
    for (const std::size_t end : feeding_ends_) {
      std::size_t from = std::max(start, skipped_to);
      if (skip && skip->first >= from && skip->first < end) {
        if (skip->first > from) write_piece(taken.substr(from, skip->first - from));
        from = skip->first;
        if (cut_off_.empty() && watch_->in_ground() && watch_->region_is_whole(main_->rows()) &&
            watch_->lines_single_size()) {
          skipped_to = skip->second;
          from = std::max(from, skipped_to);
        }
      }
      if (from < end) write_piece(taken.substr(from, end - from));
      start = end;
    }
    feeding_.clear();
    feeding_ends_.clear();
  }
}

void Screen::feed(std::string_view bytes) {
  std::lock_guard lock(mutex_);
  drain_backlog();
  write_piece(bytes);
}

void Screen::queue(std::string_view bytes) {
  bool over = false, wake = false;
  {
    std::lock_guard lock(backlog_mutex_);
    const std::size_t before = backlog_.size();
    backlog_.append(bytes);
    backlog_ends_.push_back(backlog_.size());
    over = backlog_.size() > screen_backlog_limit;
    // The feeding thread is woken for the first bytes and when a burst is big enough to take.
    wake = feeder_idle_ || (before < screen_burst_bytes && backlog_.size() >= screen_burst_bytes);
    if (!feeder_running_ && !destroying_) {
      // A thread that ended by itself has returned or is about to: it takes no lock any more.
      if (feeder_.joinable()) feeder_.join();
      try {
        feeder_ = start_thread_("pty-screen", [this] { run_feeder(); });
        feeder_running_ = true;
        feeder_idle_ = false;
      } catch (const std::system_error&) {
        over = true;  // no thread: this caller interprets its output itself
      }
    }
  }
  if (wake) backlog_changed_.notify_one();
  if (over) catch_up();
}

void Screen::catch_up() {
  std::lock_guard lock(mutex_);
  drain_backlog();
}

void Screen::resize(std::uint16_t rows, std::uint16_t cols) {
  std::lock_guard lock(mutex_);
  drain_backlog();
  vterm_set_size(vt_, at_least_two(rows), at_least_two(cols));
  // Rows are cut or padded, never reflowed: no row goes on in the next any more.
  wrapped_into_.assign(static_cast<std::size_t>(at_least_two(rows)), false);
  last_put_.reset();
  margins_reset_due_ = true;
  reset_margins_when_due();
}

// After a resize the scroll region goes back to the whole screen, as terminals do (libvterm
// would keep a top margin below the new bottom row and then scroll a region of negative height,
// writing outside its own buffers). The cursor stays where the resize left it, moved onto the
// screen when the rows that went up past the top took it along. This waits while the output
// stands inside a sequence, which the reset's own sequences would cut.
void Screen::reset_margins_when_due() {
  if (!margins_reset_due_ || !watch_->in_ground()) return;
  margins_reset_due_ = false;
  watch_->region_reset();
  VTermPos cursor;
  vterm_state_get_cursorpos(state_, &cursor);
  const std::string reset = "\x1b[r\x1b[" + std::to_string(std::max(cursor.row, 0) + 1) + ";" +
                            std::to_string(std::max(cursor.col, 0) + 1) + "H";
  vterm_input_write(vt_, reset.data(), reset.size());
}

std::uint16_t Screen::rows() const {
  std::lock_guard lock(mutex_);
  return static_cast<std::uint16_t>(main_->rows());
}

std::uint16_t Screen::cols() const {
  std::lock_guard lock(mutex_);
  return static_cast<std::uint16_t>(main_->cols());
}

std::string Screen::text() {
  std::lock_guard lock(mutex_);
  drain_backlog();
  const ScreenGrid& grid = shown();
  const int rows = grid.rows(), cols = grid.cols();
  std::string out;
  for (int row = 0; row < rows; ++row) {
    int last = -1;
    const bool wrapped = row + 1 < rows && wrapped_into_[static_cast<std::size_t>(row + 1)];
    // A wrapped row goes on in the next one: the blanks printed at its end are part of the
    // line (a cell never written, left by a wide character that did not fit, is not).
    for (int col = cols - 1; col >= 0 && last < 0; --col) {
      const ScreenCell& cell = *grid.at(row, col);
      if (wrapped ? cell.chars[0] != 0 : holds_character(cell)) last = col;
    }
    for (int col = 0; col <= last; ++col) {
      const ScreenCell& cell = *grid.at(row, col);
      if (cell.chars[0] == wide_continuation) continue;
      if (cell.chars[0] == 0) {
        out += ' ';
        continue;
      }
      for (int i = 0; i < cell_chars && cell.chars[i] != 0; ++i) append_utf8(out, cell.chars[i]);
    }
    if (!wrapped) out += '\n';
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

}  // namespace kivo::pty
