// SequenceWatch: follows a terminal's output through its escape sequences as libvterm's parser
// reads them, to find the sequences the screen must look at around libvterm running them: REP
// (CSI Ps b, repeat the last character printed), DECALN (ESC # 8, fill the screen with E) and the
// cursor restores (DECRC, ESC 8, and SCORC, CSI u).
#pragma once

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
        return hash_only_ && b == '8' ? Found::alignment : Found::nothing;
      case State::csi:
        if (b < 0x20) return Found::nothing;
        if (b <= 0x2f) {  // an intermediate byte
          plain_ = false;
          return Found::nothing;
        }
        if (b <= 0x3f) {  // a parameter byte; 0x3c to 0x3f first are a leader
          if (b >= 0x3c && at_start_) plain_ = false;
          at_start_ = false;
          return Found::nothing;
        }
        state_ = State::ground;
        if (!plain_) return Found::nothing;
        return b == 'b' ? Found::repeat : b == 'u' ? Found::restore : Found::nothing;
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
      plain_ = true;
      at_start_ = true;
    } else if (b == ']' || b == 'P' || b == 'X' || b == '^' || b == '_') {
      state_ = State::string;
    } else {
      state_ = State::ground;
      if (b == '8') return Found::restore;
    }
    return Found::nothing;
  }

  State state_ = State::ground;
  bool plain_ = true;       // CSI: no leader and no intermediate
  bool at_start_ = true;    // CSI: no parameter byte yet
  bool hash_only_ = false;  // ESC with the one intermediate "#"
};

}  // namespace kivo::pty
