// ScreenGrid: the cells of one screen buffer, with the rows reached through an order so that a
// scroll of whole rows moves row numbers, not cells.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <vector>

namespace kivo::pty {

// The most code points a cell holds: a character and its combining marks.
inline constexpr int cell_chars = 6;
// chars[0] of the cell right of a wide character.
inline constexpr std::uint32_t wide_continuation = 0xFFFFFFFFu;

struct ScreenCell {
  // The code points, ended by a 0 when fewer than cell_chars; chars[0] == 0 is an erased cell.
  std::array<std::uint32_t, cell_chars> chars{};
  bool protected_cell = false;  // not cleared by a selective erase
};

class ScreenGrid {
 public:
  ScreenGrid(int rows, int cols) { reset(rows, cols); }

  int rows() const { return rows_; }
  int cols() const { return cols_; }

  // The cell at a row and column of the screen, or null outside it.
  ScreenCell* at(int row, int col) {
    if (row < 0 || row >= rows_ || col < 0 || col >= cols_) return nullptr;
    return &cells_[static_cast<std::size_t>(order_[static_cast<std::size_t>(row)] * cols_ + col)];
  }
  const ScreenCell* at(int row, int col) const {
    return const_cast<ScreenGrid*>(this)->at(row, col);
  }

  // Erases columns [from, to) of a row: no character, not protected; with `selective`, the
  // protected cells stay.
  void erase(int row, int from, int to, bool selective) {
    from = std::max(from, 0);
    to = std::min(to, cols_);
    if (row < 0 || row >= rows_ || from >= to) return;
    ScreenCell* cells = at(row, 0);
    for (int col = from; col < to; ++col) {
      if (selective && cells[col].protected_cell) continue;
      cells[col].chars[0] = 0;
      cells[col].protected_cell = false;
    }
  }

  // Moves the cells of rows [src_row, src_row + count) and columns [src_col, src_col + width)
  // to start at dest_row and dest_col, as one copy of overlapping areas would. The cells left
  // behind keep what they held; the caller erases them. Whole rows move by their numbers.
  void move(int dest_row, int dest_col, int src_row, int src_col, int count, int width) {
    width = std::min(width, cols_ - std::max(dest_col, src_col));
    if (count <= 0 || width <= 0) return;
    if (dest_col == 0 && src_col == 0 && width == cols_) {
      auto begin = order_.begin();
      if (src_row > dest_row)  // upwards: rows [dest, src) go round to the end of the span
        std::rotate(begin + dest_row, begin + src_row, begin + src_row + count);
      else if (src_row < dest_row)
        std::rotate(begin + src_row, begin + src_row + count, begin + dest_row + count);
      return;
    }
    const bool down = dest_row > src_row;
    for (int i = 0; i < count; ++i) {
      const int k = down ? count - 1 - i : i;
      ScreenCell* to = at(dest_row + k, dest_col);
      ScreenCell* from = at(src_row + k, src_col);
      // Within one row the two spans may overlap.
      if (to != nullptr && from != nullptr) std::memmove(to, from, sizeof(ScreenCell) * width);
    }
  }

  // Makes a new grid of rows × cols holding the cells both sizes share; the others are blank.
  void resize(int rows, int cols) {
    ScreenGrid next(rows, cols);
    for (int r = 0; r < std::min(rows, rows_); ++r)
      for (int c = 0; c < std::min(cols, cols_); ++c) *next.at(r, c) = *at(r, c);
    *this = std::move(next);
  }

 private:
  void reset(int rows, int cols) {
    rows_ = rows;
    cols_ = cols;
    cells_.assign(static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols), ScreenCell{});
    order_.resize(static_cast<std::size_t>(rows));
    std::iota(order_.begin(), order_.end(), 0);
  }

  int rows_ = 0;
  int cols_ = 0;
  std::vector<ScreenCell> cells_;  // rows_ blocks of cols_ cells
  std::vector<int> order_;         // screen row -> block of cells_
};

}  // namespace kivo::pty
