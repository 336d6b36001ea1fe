// Claude Code's per-task settings file (permissions, the status hooks, the bus notice and turn
// hooks, the status line that keeps the plan usage) and the status-line script.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "kivo/base/result.hpp"
#include "kivo/core/board/location.hpp"
#include "kivo/core/hooks/config_json.hpp"

namespace kivo::core {

// The files a task's hooks write, in the location's own form (as Claude Code sees them).
struct ClaudeTaskFiles {
  std::string status;   // the task's status file
  std::string notices;  // the task's bus folder, where its notice files are
  std::string turn;     // the task's turn file
};

// The prompt hook's script that prints the task's notice files ("notice-*.txt" in its bus
// folder) in name order and deletes them, each claimed by a rename before it is printed, for the
// location's shell (PowerShell for Windows, POSIX sh otherwise; the hook runs PowerShell's as an
// encoded command).
std::string claude_notice_reader_script(const Location& at, const std::string& notice_dir);

// {"type": "command", "command": command}.
ConfigJson claude_hook_entry(std::string command);

// The settings object: "permissions" for the kivo command, then "hooks" (UserPromptSubmit:
// working and the notice reader; PostToolUse: working; Notification on a permission prompt or
// an elicitation dialog: waiting; Stop: done and the turn writer), then `status_line` when
// given. Every path is quoted for the location's shell.
ConfigJson claude_task_settings(const Location& at, const ClaudeTaskFiles& files,
                                const std::optional<ConfigJson>& status_line);

// Kivo's "statusLine": the script run with the .kivo folder (inside form) as its argument,
// and the user's "padding" when there is one.
ConfigJson claude_status_line(const Location& at, std::string_view kivo_inside,
                              const std::optional<ConfigJson>& padding);

// What the user's own Claude Code settings say of the status line.
struct UserStatusLine {
  std::optional<std::string> command;  // none also when it is Kivo's own script
  std::optional<ConfigJson> padding;
};
UserStatusLine read_user_status_line(const ConfigJson& settings);

// The text of "bin/kivo-statusline".
std::string_view claude_statusline_script();

// Writes the task's "settings/<task id>.json" in the location's .kivo folder, rebuilt from
// scratch: with the status line (script, "statusline-user") only when `claude_usage` is on and
// the location is not Windows; deletes a status file left from an earlier run. Answers the
// settings file's path in the location's own form. Errors: those of kivo_dir, of making the
// folders, and of writing the settings file; the status line is best effort.
Result<std::string> prepare_claude_task(const Location& at, std::string_view task_id,
                                        bool claude_usage);

}  // namespace kivo::core
