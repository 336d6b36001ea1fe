// The activity rules: the bell scanner, output against the shell-echo rule, and user input.
#include "kivo/pty/activity.hpp"

#include <cstddef>

namespace kivo::pty {

namespace {

constexpr char bel = 7, esc = 27, can = 24, sub = 26;

// Where the next BEL or ESC is from `at`, or `end`: whole blocks of 32 bytes are looked at in one
// go (the compiler makes a few vector instructions of the block's loop), so that a chunk of text
// costs little more than reading it.
const char* next_bell_or_escape(const char* at, const char* end) {
  constexpr std::size_t block = 32;
  while (static_cast<std::size_t>(end - at) >= block) {
    unsigned char hit = 0;
    for (std::size_t i = 0; i < block; ++i)
      hit |= static_cast<unsigned char>((at[i] == bel) | (at[i] == esc));
    if (hit != 0) break;
    at += block;
  }
  while (at < end && *at != bel && *at != esc) ++at;
  return at;
}

}  // namespace

BellScan scan_bells(std::uint8_t state, std::string_view bytes) {
  BellScan scan;
  std::uint8_t s = state > bell_scan_string_escape ? bell_scan_string : state;
  const char* at = bytes.data();
  const char* const end = at + bytes.size();
  while (at < end) {
    if (s == bell_scan_ground) {
      // Outside sequences only BEL and ESC mean anything.
      at = next_bell_or_escape(at, end);
      if (at == end) break;
    }
    const char c = *at++;
    switch (s) {
      case bell_scan_ground:
        if (c == bel)
          scan.bell = true;
        else
          s = bell_scan_escape;
        break;
      case bell_scan_escape:
        if (c == 'P' || c == 'X' || c == ']' || c == '^' || c == '_')
          s = bell_scan_string;
        else if (c != esc)
          s = bell_scan_ground;
        break;
      case bell_scan_string:
        if (c == bel || c == can || c == sub)
          s = bell_scan_ground;
        else if (c == esc)
          s = bell_scan_string_escape;
        break;
      default:  // bell_scan_string_escape
        if (c == '\\')
          s = bell_scan_ground;
        else if (c != esc)
          s = bell_scan_string;
        break;
    }
  }
  scan.state = s;
  return scan;
}

AgentActivity fresh_activity(Instant now) {
  AgentActivity activity;
  activity.last_output = now;
  activity.status_set_at = now;
  return activity;
}

void note_output(AgentActivity& activity, std::string_view chunk, Instant now) {
  note_output(activity, scan_bells(activity.escape_state, chunk), now);
}

void note_output(AgentActivity& activity, const BellScan& scan, Instant now) {
  const bool echo = activity.is_shell && activity.last_input &&
                    now - *activity.last_input < shell_echo_window &&
                    (!activity.last_enter || *activity.last_enter < *activity.last_input);
  if (!echo) activity.last_output = now;
  activity.escape_state = scan.state;
  if (scan.bell && !activity.is_shell) {
    activity.bell_pending = true;
    activity.last_bell = now;
  }
}

bool is_user_input(std::string_view data) { return data.empty() || data.front() != '\x1b'; }

void note_user_input(AgentActivity& activity, std::string_view data, Instant now) {
  activity.last_input = now;
  if (data.find_first_of("\r\n") != std::string_view::npos) activity.last_enter = now;
}

}  // namespace kivo::pty
