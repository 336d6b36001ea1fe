// What linked agents are told about each other: the merge of a new link notice into earlier
// notices, the notice listing whom a task's agent can reach, the links view and its event.
#pragma once

#include <string>
#include <string_view>

#include "app/app.hpp"
#include "bus/notices.hpp"
#include "command_context.hpp"

namespace kivo::desktop {

// The "[Kivo] " notice that lists the agents a task can reach over its links (or tells it that
// it reaches none), from the board as it is.
std::string linked_agents_notice(const core::AppState& board, const std::string& task_id);

// Leaves the task's agent the notice of whom it can reach now, in place of the earlier such
// notice it has not read yet: a Claude Code agent's as a notice file (the earlier "[Kivo] "
// files deleted), any other agent's in the bus's queue with a line telling it no answer is
// needed; a shell gets none. A task or project that is gone is told nothing. Takes the board
// lock, then the bus lock, never both.
void notify_linked_agents(App& app, const std::string& task_id);

// {"links": [{id, from, to, msgs, tokens}…], "handles": {task id: handle}} of the board now.
Json links_view(App& app);

// Sends "links-changed" with links_view to every page; called with no lock held. The second form
// sends it through App's application handle (the bus pass's road); nothing when that is gone.
void emit_links_changed(CommandContext& ctx);
void emit_links_changed(App& app);

}  // namespace kivo::desktop
