// Link notices for agents, the links view and the "links-changed" event.
#include "link_notices.hpp"

#include <optional>
#include <vector>

#include "kivo/base/text.hpp"
#include "kivo/core/board/lookups.hpp"
#include "kivo/core/tasks/agent_kinds.hpp"
#include "kivo/core/tasks/link_handles.hpp"

namespace kivo::desktop {

namespace {

// The board is turned into two things here: a text telling one agent whom it can reach, and a JSON
// view of the links for the pages. Both are rebuilt whole from the current board on each call, so
// a notice replaces an earlier one instead of amending it. Data is copied out under a lock and
// used after its release, which keeps the board and bus locks from being held together.
constexpr std::string_view no_links_notice =
    "[Kivo] You are no longer linked to other agents; the `kivo` command has nothing to reach.";
constexpr std::string_view links_notice_head = "[Kivo] You can delegate to ";
constexpr std::string_view links_notice_tail =
    ", each in its own branch and terminal. Shell commands: `kivo send <name> \"request\"` "
    "(returns at once), `kivo wait` (blocks until one finishes; give the shell call a 600000 ms "
    "timeout), `kivo ask <name> \"question\"` (send + wait). Only their final answer comes back. "
    "Keep requests short and self-contained. Use `kivo` for them, not another orchestrator's "
    "tool: nothing else reaches Kivo's agents.";
// The leading space separates it from the full stop that ends either notice.
constexpr std::string_view no_action_needed = " (Just reply \"ok\"; no action needed now.)";

}  // namespace

std::string linked_agents_notice(const core::AppState& board, const std::string& task_id) {
  const auto handles = core::link_handles(board.tasks);
  std::string entries;
  for (const auto& link : board.links) {
    // Outgoing links alone count: with A→B and C→A on the board, A's notice lists B and not C.
    if (link.from != task_id) continue;
    const core::Task* to = core::find_task(board, link.to);
    // A link whose target task is gone is passed over; if that leaves no entry, the agent gets the
    // no-links text.
    if (to == nullptr) continue;
    auto handle = handles.find(to->id);
    if (!entries.empty()) entries += ", ";
    entries += "@" + (handle == handles.end() ? std::string() : handle->second) + " (" +
               std::string(core::agent_label(to->agent)) + ")";
  }
  if (entries.empty()) return std::string(no_links_notice);
  return std::string(links_notice_head) + entries + std::string(links_notice_tail);
}

void notify_linked_agents(App& app, const std::string& task_id) {
  std::string notice;
  core::Location at;
  {
    // The notice and the location are read under one lock, so both describe the same board.
    auto board = app.board.lock();
    auto found = core::find_task_and_project(board.state(), task_id);
    if (!found) return;
    notice = linked_agents_notice(board.state(), task_id);
    at = found->project.location;
  }
  std::optional<core::Agent> agent;
  {
    // The task may have gone since the first lock was released; the agent then stays unset and
    // nothing is sent.
    auto board = app.board.lock();
    if (const core::Task* task = core::find_task(board.state(), task_id)) agent = task->agent;
  }
  if (!agent || *agent == core::Agent::shell) return;
  if (*agent == core::Agent::claude) {
    (void)replace_kivo_notice(at, task_id, notice);
    return;
  }
  replace_queued_kivo_notice(app, task_id, notice + std::string(no_action_needed));
}

Json links_view(App& app) {
  // The snapshot is complete before the bus lock is taken, so the two locks do not nest.
  core::AppState board = app.board.snapshot();
  Json links = Json::array();
  {
    std::lock_guard lock(app.bus.mutex);
    for (const auto& link : board.links) {
      // A link without a counter yet reports the values of a fresh LinkCounter.
      LinkCounter counter;
      auto it = app.bus.value.link_counters.find(link.id);
      if (it != app.bus.value.link_counters.end()) counter = it->second;
      Json entry = Json::object();
      entry["id"] = link.id;
      entry["from"] = link.from;
      entry["to"] = link.to;
      entry["msgs"] = counter.msgs;
      entry["tokens"] = counter.tokens;
      links.push_back(std::move(entry));
    }
  }
  Json out = Json::object();
  out["links"] = std::move(links);
  out["handles"] = Json(core::link_handles(board.tasks));
  return out;
}

void emit_links_changed(CommandContext& ctx) { ctx.emit("links-changed", links_view(ctx.app())); }

void emit_links_changed(App& app) {
  std::shared_ptr<AppHandle> handle;
  {
    std::lock_guard lock(app.event_app.mutex);
    // The handle is held weakly; locking it gives a pointer that keeps it alive through the emit,
    // or null when it is gone.
    handle = app.event_app.value.lock();
  }
  // Runs after the event_app lock is released, since links_view goes on to take the board and bus
  // locks.
  if (handle) handle->emit("links-changed", links_view(app));
}

}  // namespace kivo::desktop
