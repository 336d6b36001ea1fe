// Screen: the model of a terminal's screen — a grid of rows × cols with a main and an alternate
// screen and no scrollback — fed with the program's output, and its text. libvterm's state layer
// reads the VT stream; the cells are our own, keeping only what the text needs, and a scroll of
// whole rows moves row numbers instead of cells.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "kivo/pty/threads.hpp"

struct VTerm;
struct VTermState;

namespace kivo::pty {

class ScreenGrid;
class SequenceWatch;

// Output queued and not yet interpreted beyond which queue() interprets it on its caller.
inline constexpr std::size_t screen_backlog_limit = 1u << 20;
// How long the feeding thread waits for more output before it ends (the next output starts it
// again).
inline constexpr std::chrono::milliseconds screen_feeder_idle{1000};
// Once output comes, how long the feeding thread lets a burst gather before it interprets it,
// unless this much came first; when more came meanwhile, the burst gathers on, up to
// screen_flood_wait in all. Output that came while the last burst was interpreted gathers up to
// screen_flood_wait straight away.
inline constexpr std::chrono::milliseconds screen_burst_wait{5};
inline constexpr std::chrono::milliseconds screen_flood_wait{50};
inline constexpr std::size_t screen_burst_bytes = 256u << 10;

// Thread-safe: every call takes the screen's own lock, except queue(), which takes only the
// backlog's, so a terminal's reader hands its output over without waiting for the emulator.
//
// Lifecycle of the feeding thread ("pty-screen"): none -> running (the first queue() with no
// thread running starts it) -> ended (after screen_feeder_idle without output, or at the
// screen's destruction, which wakes and joins it). It interprets the backlog, everything queued
// meanwhile included, until the backlog is empty, once a burst had a moment to gather. When no
// thread can be started, queue() interprets the backlog on its caller.
class Screen {
 public:
  // rows × cols, each raised to at least 2; `start_thread` starts the feeding thread.
  Screen(std::uint16_t rows, std::uint16_t cols, ThreadStarter start_thread = start_named_thread);
  ~Screen();
  Screen(const Screen&) = delete;
  Screen& operator=(const Screen&) = delete;

  // Interprets bytes as a VT stream, after whatever was queued. What the emulator would answer
  // to the program's queries is dropped: the page's terminal answers them. A character whose
  // UTF-8 bytes are cut off at the end waits for the rest of them, so that a character split
  // between two reads of the output shows whole.
  void feed(std::string_view bytes);
  // Appends bytes to the backlog for the feeding thread, which interprets each piece queued as
  // feed() would; past screen_backlog_limit, interprets the backlog on the calling thread before
  // it returns.
  void queue(std::string_view bytes);
  // Interprets the backlog now.
  void catch_up();

  // Both the main and the alternate screen, each count raised to at least 2, after the backlog;
  // the scroll region becomes the whole screen again, the cursor staying where it is.
  void resize(std::uint16_t rows, std::uint16_t cols);

  // The text of the screen shown (the alternate one while the program uses it), after the
  // backlog: the rows from top to bottom, each up to its last printed character, blank cells
  // before it as spaces, a wide character once; a row the terminal wrapped onto the next one (the
  // output went on past its last column) is joined to it without a line break, whole, every
  // other row ends with a line feed; the trailing line feeds are removed.
  std::string text();

  std::uint16_t rows() const;
  std::uint16_t cols() const;

 private:
  // The emulator does not say which rows it wrapped, so the screen follows what it draws: a
  // character put in the first column of a row right after one put on the row above, with no
  // cursor move between, was put there by the wrap. Scrolls move the marks with their rows;
  // anything else written from the first column of a row clears its mark. The marks follow the
  // drawing as libvterm's own screen reports it (a change of cells, a move of whole rows, a
  // cursor move), whatever the drawing is.
  struct Cell {
    int row = 0;
    int col = 0;
  };
  struct Hooks;  // the state layer's callbacks
  friend struct Hooks;
  void on_damage(int start_row, int end_row, int start_col, int end_col);
  void on_move_cursor(int row, int col);
  void on_move_rows(int dest_row, int src_row, int count);
  void drain_backlog();                        // with mutex_ held
  void write_piece(std::string_view piece);    // with mutex_ held
  void write_watched(std::string_view bytes);  // with mutex_ held
  void reset_margins_when_due();               // with mutex_ held
  void run_feeder();
  ScreenGrid& shown() { return alternate_shown_ ? *alternate_ : *main_; }

  mutable std::mutex mutex_;  // the emulator and the grids
  VTerm* vt_ = nullptr;
  VTermState* state_ = nullptr;
  std::unique_ptr<ScreenGrid> main_, alternate_;
  bool alternate_shown_ = false;
  std::unique_ptr<SequenceWatch> watch_;
  int repeat_width_ = 0;            // the width of the character REP repeats
  bool margins_reset_due_ = false;  // a resize came while the output was inside a sequence
  std::vector<bool> wrapped_into_;  // per row: the row above wrapped onto it
  std::optional<Cell> last_put_;    // the last character put, while no cursor move came after

  const ThreadStarter start_thread_;
  std::mutex backlog_mutex_;  // taken alone, or under mutex_
  std::condition_variable backlog_changed_;
  std::string backlog_;                    // under backlog_mutex_
  std::vector<std::size_t> backlog_ends_;  // under backlog_mutex_: where each queued piece ends
  std::string feeding_;                    // under mutex_: the backlog taken, being interpreted
  std::vector<std::size_t> feeding_ends_;  // under mutex_
  std::string cut_off_;  // under mutex_: a character's first bytes, cut off at a piece's end
  bool feeder_running_ = false;  // under backlog_mutex_
  bool feeder_idle_ = false;     // under backlog_mutex_: waiting for output
  bool destroying_ = false;      // under backlog_mutex_
  std::thread feeder_;           // under backlog_mutex_
};

}  // namespace kivo::pty
