// Agent commands: installing an agent in a terminal and its installer line, the agents found for
// a project, removing the status hooks, and Claude's plan usage.
#include "table/command_entry.hpp"
#include "topics.hpp"

#ifndef KIVO_COMMAND_ENTRIES_ONLY
#include "app/terminals.hpp"
#include "command_context.hpp"
#include "kivo/core/agents/catalogue.hpp"
#include "kivo/core/board/lookups.hpp"
#include "kivo/core/board/unix_now.hpp"
#include "kivo/core/hooks/agent_hooks.hpp"
#include "kivo/core/usage/claude_usage.hpp"
#endif

namespace kivo::desktop {

namespace {

#ifndef KIVO_COMMAND_ENTRIES_ONLY

Result<core::Location> project_location(App& app, const std::string& project_id) {
  auto board = app.board.lock();
  const core::Project* project = core::find_project(board.state(), project_id);
  if (!project) return fail("projeto não encontrado");
  return project->location;
}

Answer available_agents(CommandContext& ctx) {
  auto at = project_location(ctx.app(), ctx.args.string("projectId"));
  if (!at) return std::move(at).take_error();
  const auto found = core::available_agents(*at);
  Json out = Json::array();
  for (core::Agent agent : found) out.push_back(std::string(core::agent_name(agent)));
  return out;
}

Answer agent_install_command(CommandContext& ctx) {
  auto at = project_location(ctx.app(), ctx.args.string("projectId"));
  if (!at) return std::move(at).take_error();
  auto line = core::agent_install_line(ctx.args.agent("agent"), at->kind);
  return line ? Json(*line) : Json(nullptr);
}

Answer agent_install(CommandContext& ctx) {
  App& app = ctx.app();
  auto at = project_location(app, ctx.args.string("projectId"));
  if (!at) return std::move(at).take_error();
  auto line = core::agent_install_line(ctx.args.agent("agent"), at->kind);
  if (!line) return fail("este agente não tem instalador");
  std::shared_ptr<AppHandle> handle;
  {
    std::lock_guard lock(app.event_app.mutex);
    handle = app.event_app.value.lock();
  }
  if (!handle) return fail(std::string(runtime_stopping_text));
  const std::string term_id = ctx.args.string("termId");
  const std::uint16_t cols = ctx.args.u16("cols");
  const std::uint16_t rows = ctx.args.u16("rows");
  std::shared_ptr<Channel> on_data = ctx.channel("onData");
  const core::AgentLaunch launch = core::agent_install_launch(*at, *line);
  if (auto started = start_terminal_session(handle, ctx.app_ptr, term_id, launch, cols, rows,
                                            on_data, std::nullopt, false);
      !started)
    return std::move(started).take_error();
  return Json(nullptr);
}

Answer agent_hooks_remove(CommandContext& ctx) {
  std::vector<std::string> distros;
  {
    auto board = ctx.app().board.lock();
    distros = core::project_distros(board.state());
  }
  const auto locations = core::hook_removal_locations(distros);
  auto removed = core::remove_status_hooks_everywhere(locations);
  if (!removed) return std::move(removed).take_error();
  return Json(nullptr);
}

Answer claude_usage(CommandContext& ctx) {
  std::vector<core::Location> locations;
  {
    auto board = ctx.app().board.lock();
    if (!board->settings.claude_usage) return Json(nullptr);
    for (const auto& project : board->projects) locations.push_back(project.location);
  }
  const auto usage = core::claude_usage(core::usage_locations(locations), core::unix_now());
  return core::to_json(usage);
}

#endif

using K = ArgKind;

constexpr CommandEntry entries[] = {
    {.name = "agent_install",
     .runs = Runs::blocking,
     .args = {{"projectId", K::string},
              {"agent", K::agent},
              {"termId", K::string},
              {"cols", K::u16},
              {"rows", K::u16},
              {"onData", K::channel}},
     .body = KIVO_BODY(agent_install)},
    {.name = "agent_install_command",
     .runs = Runs::now,
     .args = {{"projectId", K::string}, {"agent", K::agent}},
     .body = KIVO_BODY(agent_install_command)},
    // Looks the agents' programs up in the project's location.
    {.name = "available_agents",
     .runs = Runs::blocking,
     .args = {{"projectId", K::string}},
     .body = KIVO_BODY(available_agents)},
    // Rewrites the agents' own configuration files.
    {.name = "agent_hooks_remove", .runs = Runs::blocking, .body = KIVO_BODY(agent_hooks_remove)},
    // Reads the usage records of every location.
    {.name = "claude_usage", .runs = Runs::blocking, .body = KIVO_BODY(claude_usage)},
};

}  // namespace

std::span<const CommandEntry> agent_commands() { return entries; }

}  // namespace kivo::desktop
