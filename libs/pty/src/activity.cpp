// The activity rules: the bell scanner, output against the shell-echo rule, and user input.
#include "kivo/pty/activity.hpp"

namespace kivo::pty {

BellScan scan_bells(std::uint8_t state, std::string_view bytes) {
  constexpr char bel = 7, esc = 27, can = 24, sub = 26;
  BellScan scan;
  std::uint8_t s = state > bell_scan_string_escape ? bell_scan_string : state;
  for (const char c : bytes) {
    switch (s) {
      case bell_scan_ground:
        if (c == bel)
          scan.bell = true;
        else if (c == esc)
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
