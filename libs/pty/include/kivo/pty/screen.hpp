// Screen: the model of a terminal's screen on libvterm — a grid of rows × cols with a main and
// an alternate screen and no scrollback — fed with the program's output, and its text.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct VTerm;
struct VTermScreen;

namespace kivo::pty {

// Thread-safe: every call takes the screen's own lock.
class Screen {
 public:
  // rows × cols, each raised to at least 2.
  Screen(std::uint16_t rows, std::uint16_t cols);
  ~Screen();
  Screen(const Screen&) = delete;
  Screen& operator=(const Screen&) = delete;

  // Interprets bytes as a VT stream. What the emulator would answer to the program's queries is
  // dropped: the page's terminal answers them.
  void feed(std::string_view bytes);
  // Both the main and the alternate screen, each count raised to at least 2.
  void resize(std::uint16_t rows, std::uint16_t cols);

  // The text of the screen shown (the alternate one while the program uses it): the rows from
  // top to bottom, each up to its last printed character, blank cells before it as spaces, a
  // wide character once; a row the terminal wrapped onto the next one (the output went on past
  // its last column) is joined to it without a line break, whole, every other row ends with a
  // line feed; the trailing line feeds are removed.
  std::string text() const;

  std::uint16_t rows() const;
  std::uint16_t cols() const;

 private:
  // The emulator does not say which rows it wrapped, so the screen follows its callbacks: a
  // character put in the first column of a row right after one put on the row above, with no
  // cursor move between, was put there by the wrap. Scrolls move the marks with their rows;
  // anything else written from the first column of a row clears its mark.
  struct Cell {
    int row = 0;
    int col = 0;
  };
  struct Hooks;  // the emulator's callbacks, calling the three below
  friend struct Hooks;
  void on_damage(int start_row, int end_row, int start_col, int end_col);
  void on_move_cursor(int row, int col);
  void on_move_rows(int dest_row, int src_row, int count);

  mutable std::mutex mutex_;
  VTerm* vt_ = nullptr;
  VTermScreen* screen_ = nullptr;
  std::vector<bool> wrapped_into_;  // per row: the row above wrapped onto it
  std::optional<Cell> last_put_;    // the last character put, while no cursor move came after
};

}  // namespace kivo::pty
