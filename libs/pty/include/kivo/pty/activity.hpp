// AgentActivity: what a task's agent terminal did lately — output, the user's input, bells —
// and the rules by which a chunk of output or a keystroke changes it.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kivo::pty {

using Instant = std::chrono::steady_clock::time_point;

// Within this time after the user typed (without an Enter since), a shell's output is its echo
// of the typing and does not count as output.
inline constexpr std::chrono::milliseconds shell_echo_window{200};

struct AgentActivity {
  std::optional<std::string> status_from_file;  // the word last taken from the status file
  Instant last_output{};                        // the last output that counted as the agent's
  Instant status_set_at{};                      // when the file status was last taken over
  std::optional<Instant> last_bell;
  std::optional<Instant> last_input;  // the user's last input that did not start with ESC
  std::optional<Instant> last_enter;  // the last such input that held CR or LF
  std::optional<Instant> bell_waiting_since;
  std::optional<std::filesystem::file_time_type> status_file_mtime;
  bool bell_pending = false;  // a bell the status watcher has not consumed yet
  bool is_antigravity = false;
  bool is_shell = false;
  std::uint8_t escape_state = 0;  // the bell scanner's state between chunks (bell_scan_*)
};

// The bell scanner's states: a BEL counts only in the ground state; one that ends an escape
// string (a window title, for instance) is no bell.
inline constexpr std::uint8_t bell_scan_ground = 0;
inline constexpr std::uint8_t bell_scan_escape = 1;         // after ESC
inline constexpr std::uint8_t bell_scan_string = 2;         // inside DCS, SOS, OSC, PM or APC
inline constexpr std::uint8_t bell_scan_string_escape = 3;  // ESC inside such a string

struct BellScan {
  std::uint8_t state = bell_scan_ground;  // the state after the last byte
  bool bell = false;                      // a bell was seen
};

// Scans bytes from `state` (a stored state above 3 is taken as 2).
BellScan scan_bells(std::uint8_t state, std::string_view bytes);

// A fresh record: output and file status taken as of now, nothing else known.
AgentActivity fresh_activity(Instant now);

// A chunk of the agent's output at `now`: moves last_output (unless it is a shell's echo of what
// the user just typed), carries the bell scanner across chunks, and records a bell of an agent
// that is not a shell.
void note_output(AgentActivity& activity, std::string_view chunk, Instant now);
// The same with the chunk already scanned from the record's escape_state (the scan can then run
// outside the lock that guards the record).
void note_output(AgentActivity& activity, const BellScan& scan, Instant now);

// Whether input typed into a terminal is the user's: empty, or not starting with ESC (cursor
// keys and the terminal's replies to queries start with it).
bool is_user_input(std::string_view data);

// The user's input at `now`: last_input, and last_enter when it holds CR or LF.
void note_user_input(AgentActivity& activity, std::string_view data, Instant now);

}  // namespace kivo::pty
