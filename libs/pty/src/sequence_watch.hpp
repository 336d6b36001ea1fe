// SequenceWatch: follows a terminal's output through its escape sequences as libvterm's parser
// reads them, to find the sequences the screen must look at around libvterm running them: REP
// (CSI Ps b, repeat the last character printed), DECALN (ESC # 8, fill the screen with E) and the
// cursor restores (DECRC, ESC 8, and SCORC, CSI u); and to know whether the scroll region may be
// less than the whole screen (DECSTBM, CSI Pt ; Pb r, and the left and right margins of DECLRMM,
// CSI ? 69 h), as far as resets (RIS, ESC c, and DECSTR, CSI ! p) say otherwise, and whether any
// line may be of double width or height (DECDWL, DECDHL).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace kivo::pty {

class SequenceWatch {
 public:
  enum class Found { nothing, repeat, alignment, restore };

  // The next byte that is not plain text at or after `from` (an ESC, or any byte while inside a
  // sequence): bytes before it cannot complete a sequence.
  std::size_t next_relevant(std::string_view bytes, std::size_t from) const {
    if (state_ != State::ground) return from;
    const void* at = std::memchr(bytes.data() + from, '\x1b', bytes.size() - from);
    return at == nullptr ? bytes.size()
                         : static_cast<std::size_t>(static_cast<const char*>(at) - bytes.data());
  }

  // Outside every sequence: the next byte is text or a control.
  bool in_ground() const { return state_ == State::ground; }

  // Whether the scroll region is known to be the whole of a screen of `rows` rows, with no left
  // and right margins.
  bool region_is_whole(int rows) const {
    return !side_margins_ && region_top_ <= 1 && (region_bottom_ == 0 || region_bottom_ >= rows);
  }
  // The scroll region was set back to the whole screen (as the screen does on a resize).
  void region_reset() { region_top_ = region_bottom_ = 0; }

  // Whether every line is known to be of single width and height (no DECDWL or DECDHL since the
  // last full reset).
  bool lines_single_size() const { return !line_sizes_; }

  // Reads one byte; answers the sequence it completes, if it is one it looks for.
  Found step(unsigned char b) {
    if (b == 0x18 || b == 0x1a) {  // CAN and SUB end any sequence
      state_ = State::ground;
      return Found::nothing;
    }
    if (b == 0x1b) {
      state_ = state_ == State::string ? State::string_escape : State::escape;
      return Found::nothing;
    }
    switch (state_) {
      case State::ground: return Found::nothing;
      case State::escape: return escape(b);
      case State::escape_intermediate:
        if (b < 0x20) return Found::nothing;  // controls run inside sequences
        if (b <= 0x2f) {
          hash_only_ = false;
          return Found::nothing;
        }
        state_ = State::ground;
        if (hash_only_ && (b == '3' || b == '4' || b == '6')) line_sizes_ = true;
        return hash_only_ && b == '8' ? Found::alignment : Found::nothing;
      case State::csi:
        if (b < 0x20) return Found::nothing;
        if (b <= 0x2f) {  // an intermediate byte
          if (intermediate_ == 0)
            intermediate_ = b;
          else
            odd_ = true;
          return Found::nothing;
        }
        if (b <= 0x3f) {  // a parameter byte; 0x3c to 0x3f first are a leader
          parameter(b);
          return Found::nothing;
        }
        state_ = State::ground;
        return csi_final(b);
      case State::string:
        if (b == 0x07) state_ = State::ground;
        return Found::nothing;
      case State::string_escape:
        if (b == '\\') {
          state_ = State::ground;
          return Found::nothing;
        }
        return escape(b);
    }
    return Found::nothing;
  }

 private:
  enum class State : std::uint8_t {
    ground,
    escape,
    escape_intermediate,
    csi,
    string,
    string_escape
  };

  void parameter(unsigned char b) {
    const bool first = at_start_;
    at_start_ = false;
    if (first && b >= 0x3c) {
      leader_ = b;
    } else if (b >= '0' && b <= '9') {
      current_ = (current_ < 0 ? 0 : current_ % 100000) * 10 + (b - '0');
    } else if (b == ';') {
      push_parameter();
    } else {
      odd_ = true;  // sub-parameters, or a leader late
    }
  }

  void push_parameter() {
    if (count_ < max_parameters) parameters_[count_] = current_;
    ++count_;
    current_ = -1;
  }

  Found csi_final(unsigned char b) {
    push_parameter();
    auto given = [&](int i) { return i < count_ && i < max_parameters ? parameters_[i] : -1; };
    if (leader_ == 0 && intermediate_ == 0) {
      if (b == 'b') return Found::repeat;
      if (b == 'u') return Found::restore;
      if (b == 'r') {
        region_top_ = odd_ ? unknown : std::max(given(0), 0);
        region_bottom_ = odd_ ? unknown : std::max(given(1), 0);
      }
    } else if (leader_ == '?' && intermediate_ == 0 && (b == 'h' || b == 'l')) {
      bool margins = odd_ && b == 'h';
      for (int i = 0; i < count_; ++i) margins = margins || given(i) == 69 || i >= max_parameters;
      if (margins) side_margins_ = b == 'h';
    } else if (leader_ == 0 && intermediate_ == '!' && b == 'p') {
      region_reset();  // DECSTR
    }
    return Found::nothing;
  }

  Found escape(unsigned char b) {
    if (b < 0x20) {
      state_ = State::escape;
      return Found::nothing;
    }
    if (b <= 0x2f) {
      state_ = State::escape_intermediate;
      hash_only_ = b == '#';
    } else if (b == '[') {
      state_ = State::csi;
      at_start_ = true;
      leader_ = intermediate_ = 0;
      odd_ = false;
      count_ = 0;
      current_ = -1;
    } else if (b == ']' || b == 'P' || b == 'X' || b == '^' || b == '_') {
      state_ = State::string;
    } else {
      state_ = State::ground;
      if (b == '8') return Found::restore;
      if (b == 'c') {  // RIS
        region_reset();
        side_margins_ = false;
        line_sizes_ = false;
      }
    }
    return Found::nothing;
  }

  static constexpr int max_parameters = 8;
  static constexpr int unknown = 1 << 20;  // a region whose sequence was not understood

  State state_ = State::ground;
  bool hash_only_ = false;  // ESC with the one intermediate "#"
  // The CSI being read.
  bool at_start_ = true;  // no parameter byte yet
  unsigned char leader_ = 0, intermediate_ = 0;
  bool odd_ = false;  // a form this watch does not follow (sub-parameters, several intermediates)
  int parameters_[max_parameters] = {};
  int count_ = 0;
  int current_ = -1;  // the parameter being read, -1 while it has no digit
  // What the output set: the scroll region's top and bottom as given (0: none), and whether left
  // and right margins may be on.
  int region_top_ = 0, region_bottom_ = 0;
  bool side_margins_ = false;
  bool line_sizes_ = false;  // a line may have been made double width or height
};

}  // namespace kivo::pty
