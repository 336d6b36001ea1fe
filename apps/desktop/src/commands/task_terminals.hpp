// The bodies of open_task_terminal and open_shell, and the started confirmation of a task's
// first agent terminal.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "app/app.hpp"
#include "command_context.hpp"

namespace kivo::desktop {

// open_task_terminal {taskId, termId, cols, rows, onData} and open_shell {projectId, taskId,
// termId, cols, rows, onData}: null once the terminal has started, else the error text.
Answer open_task_terminal(CommandContext& ctx);
Answer open_shell(CommandContext& ctx);

// The body of the confirmation: when terminal `terminal_id` is still registered, and, for an
// agent, its program still runs the launch script `steps` (its last argument: the agent has not
// ended, or failed to start, leaving the login shell the script ends in), marks the task started
// and saves the whole state (a save error is ignored). None for a shell task, whose open
// terminal is enough. The check is on the session alone: a newer terminal of the task does not
// matter while this one runs.
void confirm_agent_session_thread(App& app, const std::string& terminal_id,
                                  const std::string& task_id,
                                  const std::optional<std::string>& steps);

// Runs confirm_agent_session_thread on its own thread after durations().agent_started_after.
void start_confirmation(const std::shared_ptr<App>& app, const std::string& terminal_id,
                        const std::string& task_id, std::optional<std::string> steps);

}  // namespace kivo::desktop
