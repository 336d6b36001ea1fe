// Link commands: linking two tasks' agents, removing a link, pausing every link, and a link's
// message log.
//
// A change is made and saved under one board lock; the agents' notices and the links-changed
// event follow once the lock is released, then the answer.
#include "table/command_entry.hpp"
#include "topics.hpp"

#ifndef KIVO_COMMAND_ENTRIES_ONLY
#include <optional>
#include <string>

#include "bus_prune.hpp"
#include "command_context.hpp"
#include "kivo/core/board/lookups.hpp"
#include "link_notices.hpp"
#include "text_util.hpp"
#endif

namespace kivo::desktop {

#ifndef KIVO_COMMAND_ENTRIES_ONLY
namespace {

// The link handlers check a request against the board, change its link list, and answer with JSON
// or an error text. Creating and removing a link each work in a scope that holds the board lock,
// and call the notice and event helpers after it closes, since those helpers lock the board
// themselves. A link has a direction: its "from" task is the one told whom it can reach. The table
// at the end ties each command name and its arguments to a handler.
constexpr std::string_view self_link_text = "um agente não pode se ligar a ele mesmo";
constexpr std::string_view shell_target_text =
    "um terminal sem agente não responde mensagens; ligue a um agente";
constexpr std::string_view already_linked_text = "esses dois já estão ligados";

Answer fail_text(std::string_view text) { return fail(std::string(text)); }

Answer link_create(CommandContext& ctx) {
  const std::string& from = ctx.args.string("from");
  const std::string& to = ctx.args.string("to");
  App& app = ctx.app();
  {
    auto board = app.board.lock();
    core::AppState& state = board.state();
    const core::Task* a = core::find_task(state, from);
    const core::Task* b = core::find_task(state, to);
    if (a == nullptr || b == nullptr) return fail_text(core::task_not_found_text);
    // Drafts are refused before the self-link check, so linking a draft to itself answers that the
    // task is not started.
    if (a->draft || b->draft) return fail_text(core::task_not_started_text);
    if (from == to) return fail_text(self_link_text);
    // Just the target is held to this; a shell may stand on the "from" side.
    if (b->agent == core::Agent::shell) return fail_text(shell_target_text);
    // The comparison is by direction: with A→B stored, a second A→B is refused while B→A is still
    // accepted.
    for (const auto& link : state.links)
      if (link.from == from && link.to == to) return fail_text(already_linked_text);
    state.links.push_back(core::Link{new_uuid_v4(), from, to});
    if (auto saved = board.save(); !saved) return std::move(saved).take_error();
  }
  // The "to" task gets no notice, because a notice lists outgoing links and its list has not
  // changed.
  notify_linked_agents(app, from);
  emit_links_changed(ctx);
  return links_view(app);
}

Answer link_remove(CommandContext& ctx) {
  const std::string& id = ctx.args.string("id");
  App& app = ctx.app();
  // Stays empty when no link has this id; the command then still saves, sends the event and
  // answers null, but notifies nobody.
  std::optional<std::string> from;
  {
    auto board = app.board.lock();
    auto& links = board.state().links;
    for (const auto& link : links) {
      if (link.id == id) {
        // Copied out, because the erase below destroys the link that holds the string.
        from = link.from;
        break;
      }
    }
    std::erase_if(links, [&](const core::Link& l) { return l.id == id; });
    if (auto saved = board.save(); !saved) return std::move(saved).take_error();
  }
  // The removed link's counter and log go with it.
  prune_bus_state(app);
  // Built from the board after the removal, so it names just the links that remain.
  if (from) notify_linked_agents(app, *from);
  emit_links_changed(ctx);
  return Json(nullptr);
}

Answer links_pause(CommandContext& ctx) {
  auto board = ctx.app().board.lock();
  board.state().links_paused = ctx.args.boolean("paused");
  if (auto saved = board.save(); !saved) return std::move(saved).take_error();
  return Json(nullptr);
}

Answer link_log(CommandContext& ctx) {
  const std::string& id = ctx.args.string("id");
  App& app = ctx.app();
  // Copied under the bus lock, so that the JSON is built without holding it.
  std::vector<LinkLogEntry> entries;
  {
    std::lock_guard lock(app.bus.mutex);
    // A lookup by find adds nothing to the map; an id without a log answers an empty array.
    if (auto it = app.bus.value.link_logs.find(id); it != app.bus.value.link_logs.end())
      entries = it->second;
  }
  Json out = Json::array();
  for (const auto& e : entries) {
    Json entry = Json::object();
    entry["dir"] = e.dir;
    entry["text"] = e.text;
    entry["tokens"] = e.tokens;
    entry["at"] = e.at;
    out.push_back(std::move(entry));
  }
  return out;
}

}  // namespace
#endif

namespace {

using K = ArgKind;

// The argument names must match the keys the handlers read from ctx.args. The table is compiled
// even where the handlers are left out, so they are named through KIVO_BODY alone.
constexpr CommandEntry entries[] = {
    {.name = "link_create",
     .args = {{"from", K::string}, {"to", K::string}},
     .body = KIVO_BODY(link_create)},
    {.name = "link_remove", .args = {{"id", K::string}}, .body = KIVO_BODY(link_remove)},
    {.name = "links_pause", .args = {{"paused", K::boolean}}, .body = KIVO_BODY(links_pause)},
    {.name = "link_log", .args = {{"id", K::string}}, .body = KIVO_BODY(link_log)},
};

}  // namespace

std::span<const CommandEntry> link_commands() { return entries; }

}  // namespace kivo::desktop
