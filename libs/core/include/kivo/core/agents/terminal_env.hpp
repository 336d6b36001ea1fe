// The environment of a task's terminal: the task's own variables, the compose project name,
// the opener of web addresses in WSL, the list that carries the variables into WSL, and the
// Windows shell program.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "kivo/core/board/location.hpp"
#include "kivo/core/board/records.hpp"
#include "kivo/core/exec/process.hpp"

namespace kivo::core {

// The container project name of a task in a worktree of its own: "<grandparent>-<parent>" of
// the worktree, lower-cased, every character but a-z, 0-9 and "_" made "-", "-" and "_" cut at
// both ends; none when the rule does not apply or nothing is left.
std::optional<std::string> compose_project_name(const Location& project_location, const Task& task);

// PORT, KIVO_TASK_ID and, when it applies, COMPOSE_PROJECT_NAME.
EnvPairs task_env(const Location& project_location, const Task& task);

// The BROWSER of a WSL terminal: the .kivo folder's "bin/kivo-open" (inside form); none when
// Kivo's own BROWSER is set and not empty, or when the .kivo folder cannot be found.
std::optional<std::string> task_browser_env(const Location& at);

// ("WSLENV", value): the five task variables always, COMPOSE_PROJECT_NAME, BROWSER and
// KIVO_BUS_TOKEN when the pairs hold them, all marked "/u"; after Kivo's own WSLENV when that is
// set and not empty.
std::pair<std::string, std::string> task_wslenv(const EnvPairs& pairs,
                                                const std::optional<std::string>& own_wslenv);
std::pair<std::string, std::string> task_wslenv(const EnvPairs& pairs);

// The PowerShell of Windows terminals: pwsh found on the search path, else "powershell.exe".
std::string windows_shell();

}  // namespace kivo::core
