// Agent launch lines: the program, arguments, environment and folder with which a task's
// terminal starts its agent — in a small script of the location's shell that hands over the
// prompt from KIVO_PROMPT (never from the command line), installs the dependencies on a first
// start, runs the agent (resuming its conversation when there is one) and leaves the user in a
// shell when it exits.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kivo/base/result.hpp"
#include "kivo/core/agents/agent_launch.hpp"
#include "kivo/core/board/location.hpp"
#include "kivo/core/board/records.hpp"

namespace kivo::core {

// The agent's session is Kivo's choice (the task id): Claude Code and Copilot with own_session.
bool has_own_session(const Task& task);

// The POSIX and PowerShell steps that move the prompt from KIVO_PROMPT into $p and remove the
// variable; the PowerShell one also re-escapes double quotes for PowerShell before 7.3 or with
// legacy argument passing.
inline constexpr std::string_view posix_prompt_prelude = "p=$KIVO_PROMPT; unset KIVO_PROMPT";
inline constexpr std::string_view powershell_prompt_prelude =
    "$p = $env:KIVO_PROMPT; Remove-Item Env:KIVO_PROMPT; if ($PSVersionTable.PSVersion -lt "
    "[version]'7.3' -or $PSNativeCommandArgumentPassing -eq 'Legacy') { $p = $p -replace "
    "'(\\\\*)\"', '$1$1\\\"' }";

// The Codex notify value: on Windows a fixed PowerShell that writes "done"; elsewhere sh with a
// script that saves the end-of-turn message into the turn file (inside form) and writes "done".
// Every item is a TOML string literal of the value it stands for.
std::string codex_notify_value(const Location& at, const std::string& turns_file);
// A TOML string of the text: a literal '…' when that can hold it, else a basic "…" with escapes.
std::string toml_string(std::string_view text);

// The POSIX script run by the login shell: the kivo command's folder first on PATH, the steps,
// then a login shell of the user's.
std::string wsl_shell_script(const std::vector<std::string>& steps);

// Everything the launch line needs that comes from files or processes, gathered by
// agent_launch_line (and given directly by tests).
struct LaunchFacts {
  bool session_exists = false;             // the own session was found
  std::optional<std::string> status_file;  // KIVO_STATUS_FILE, none when it could not be prepared
  std::string settings_path;               // claude: its settings; antigravity: agy-settings.json
  std::string turns_file;                  // codex outside Windows: the turn file, inside form
  std::vector<std::string>
      install_steps;                      // the dependency installs of a start that does not resume
  std::string windows_path;               // Windows: the PATH value
  std::optional<std::string> browser;     // WSL: BROWSER
  std::optional<std::string> own_wslenv;  // WSL: Kivo's own WSLENV
  std::string shell;  // the program: windows_shell, the login shell in WSL, or shell_from_env
  // KIVO_BUS_TOKEN: the terminal's secret for the link bus (in its environment only); none
  // when the task has no bus registration.
  std::optional<std::string> bus_token;
};

// Whether this start resumes the agent's conversation.
bool launch_resumes(const Task& task, bool started, bool session_exists);

// The launch record from the facts; a draft is refused with "tarefa ainda não começou".
Result<AgentLaunch> build_agent_launch(const Project& project, const Task& task, bool started,
                                       bool shared_folder, const LaunchFacts& facts);

// Gathers the facts (status file, session checks, the Claude settings, the Antigravity settings
// file, the turn file, the dependency installs, the environment) and builds the launch record.
// Errors: a draft, those of prepare_claude_task, of the turn file (Codex outside Windows), of
// the Antigravity settings file and of the .kivo folder for the Windows PATH. A bus token, when
// given, goes into the environment as KIVO_BUS_TOKEN (and into WSLENV in WSL).
Result<AgentLaunch> agent_launch_line(const Project& project, const Task& task, bool started,
                                      bool shared_folder, bool claude_usage,
                                      std::optional<std::string> bus_token = std::nullopt);

// The dependency install command of a folder by its lock file ("pnpm install", "yarn install",
// "bun install", "npm install"); none without a package.json.
std::optional<std::string> install_command(const Location& at, const std::string& folder);
// One install step for a sub-repository of the task, entering its folder.
std::optional<std::string> dependency_install_step(const Location& at, const Task& task,
                                                   const std::string& dir);
// Whether the folder has an entry of that name (looked up as Kivo's own process opens it).
bool file_in_folder_exists(const Location& at, const std::string& folder, const std::string& name);

// The own-session checks: Claude Code's conversation file, Copilot's session folder.
bool claude_session_exists(const Location& at, const std::string& task_id);
bool copilot_session_exists(const Location& at, const std::string& task_id);

}  // namespace kivo::core
