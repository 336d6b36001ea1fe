// Notices for the agents of tasks: the files a Claude Code agent's prompt hook prints, the queue
// of notices the bus types into quiet terminals, and the choice between them.
//
// A Claude Code agent's notices are files of their own in the task's bus folder,
// "notice-<unix ns>-<counter>.txt", each written whole under a temporary name and then renamed,
// so the prompt hook (which claims each file by renaming it before printing and deleting it)
// prints every notice exactly once however the two interleave.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.hpp"
#include "kivo/base/result.hpp"
#include "kivo/core/board/records.hpp"

namespace kivo::desktop {

// How long a terminal must have printed nothing before an urgent notice is typed at once, and
// before the bus pass types a queued one.
inline constexpr std::chrono::milliseconds urgent_notice_silence{2500};
inline constexpr std::chrono::seconds queued_notice_silence{5};

// Gets the notice to the task's agent: nothing for a shell; a Claude Code agent's notice that is
// not urgent becomes a notice file; any other that is not urgent is queued. An urgent one is
// typed at once when the task's agent terminal is open, has printed nothing for 2.5 s (or keeps
// no activity record) and shows no waiting prompt; otherwise it is queued. Failures are silent.
// Takes the task-terminal, activity, screen and bus locks one after the other, never two.
void deliver_agent_notice(App& app, const core::Task& task, const core::Location& at,
                          std::string_view text, bool urgent);

// Queues the notice for the bus: after the text already queued for the task, on a line of its
// own. Takes the bus lock alone.
void queue_agent_notice(App& app, const std::string& task_id, std::string_view text);

// The earlier text without blank lines and without lines that begin "[Kivo] ", then the notice:
// an earlier "[Kivo] " notice (a list of linked agents) is replaced, other notices stay.
std::string merge_agent_notice(std::string_view existing, std::string_view notice);

// Queues a "[Kivo] " notice in place of the "[Kivo] " lines queued for the task before
// (merge_agent_notice). Takes the bus lock alone.
void replace_queued_kivo_notice(App& app, const std::string& task_id, std::string_view text);

// The bus pass's delivery of queued notices (called by service_link_bus with no lock held):
// every queued notice whose task has an open agent terminal that has printed nothing for 5
// whole seconds (or keeps no activity record, as a Claude Code task's does not) and whose screen
// shows no waiting prompt is taken from the queue and typed with type_into_terminal. The text
// is read and removed in one hold of the bus lock, so a notice queued meanwhile is typed with
// it, never lost, and none is typed twice. A paste that cannot be written puts the text back in
// front of anything queued since. Answers how many notices were typed.
std::size_t deliver_queued_notices(App& app);

// Writes a notice file into the task's bus folder (made private when missing). Errors: that of
// the bus folder's path, or of making the folder or the file.
Status write_notice_file(const core::Location& at, std::string_view task_id, std::string_view text);

// The notice files of the task's bus folder not yet claimed by the prompt hook, oldest first
// (their paths as this process opens them); empty when there are none or the folder is
// unreadable.
std::vector<std::string> notice_files(const core::Location& at, std::string_view task_id);

// The "[Kivo] " notice that replaces earlier ones: deletes every notice file of the task whose
// text begins "[Kivo] " (other notices stay), then writes the new notice as a file of its own.
Status replace_kivo_notice(const core::Location& at, std::string_view task_id,
                           std::string_view text);

}  // namespace kivo::desktop
