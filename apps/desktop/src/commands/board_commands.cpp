// Board commands: the state snapshot, removing a project, and a project's board columns.
#include "table/command_entry.hpp"
#include "topics.hpp"

#ifndef KIVO_COMMAND_ENTRIES_ONLY
#include <algorithm>
#include <cctype>
#include <set>

#include <fmt/format.h>

#include "bus_prune.hpp"
#include "command_context.hpp"
#include "kivo/base/text.hpp"
#include "kivo/core/board/json_text.hpp"
#include "kivo/core/board/lookups.hpp"
#include "kivo/core/board/unix_now.hpp"
#include "kivo/core/exec/runner.hpp"
#include "kivo/core/tasks/columns.hpp"
#include "snapshot_sources.hpp"
#include "text_util.hpp"
#endif

namespace kivo::desktop {

namespace {

#ifndef KIVO_COMMAND_ENTRIES_ONLY
using core::ColumnRule;

// The snapshot, printed straight from the published board into the answer's bytes (the same
// bytes as the dump of its JSON value); no lock is held while it is written. The lists come as
// text kept from the snapshot before, with only changed records printed again.
TextAnswer get_state(CommandContext& ctx) {
  App& app = ctx.app();
  const std::shared_ptr<const core::AppState> published = app.board.published();
  const core::AppState& board = *published;
  std::map<std::string, std::string> statuses;
  {
    std::lock_guard lock(app.task_statuses.mutex);
    statuses = app.task_statuses.value;
  }
  std::vector<std::string> distros = list_wsl_distros();
  std::vector<LinkCounter> counters;
  counters.reserve(board.links.size());
  {
    std::lock_guard lock(app.bus.mutex);
    for (const auto& link : board.links) {
      auto it = app.bus.value.link_counters.find(link.id);
      counters.push_back(it == app.bus.value.link_counters.end() ? LinkCounter{} : it->second);
    }
  }
  core::SnapshotLists::Texts lists = app.snapshot_lists.of(published);
  const std::shared_ptr<const LinkHandles> handles = app.handles_cache.of(published);

  // Room for the whole answer: growing a text of megabytes copies it and faults in new pages.
  core::JsonText w(lists.projects->size() + lists.tasks->size() + handles->text.size() + 4096 +
                   statuses.size() * 64 + board.links.size() * 256);
  auto string_map = [&](const std::map<std::string, std::string>& map) {
    w.begin_object();  // {} when empty
    for (const auto& [key, value] : map) {
      w.key(key);
      w.string(value);
    }
    w.end_object();
  };
  w.begin_object();
  w.key("projects");
  w.raw(*lists.projects);
  w.key("tasks");
  w.raw(*lists.tasks);
  w.key("statuses");
  string_map(statuses);
  w.key("distros");
  w.begin_array();  // [] when empty
  for (const auto& name : distros) {
    w.item();
    w.string(name);
  }
  w.end_array();
  w.key("settings");
  w.record(board.settings);
  w.key("links");
  w.begin_array();
  for (std::size_t i = 0; i < board.links.size(); ++i) {
    // A link as stored, followed by its counters.
    const core::Link& link = board.links[i];
    w.item();
    w.begin_object();
    w.key("id");
    w.string(link.id);
    w.key("from");
    w.string(link.from);
    w.key("to");
    w.string(link.to);
    w.key("msgs");
    w.number(counters[i].msgs);
    w.key("tokens");
    w.number(counters[i].tokens);
    w.end_object();
  }
  w.end_array();
  w.key("handles");
  w.raw(handles->text);
  w.key("links_paused");
  w.boolean(board.links_paused);
  w.key("packaged");
  w.boolean(running_packaged());
  w.key("platform");
  w.string("linux");
  w.end_object();
  return JsonAnswerText{std::move(w).take(), std::move(lists.replaced)};
}

Answer remove_project(CommandContext& ctx) {
  const std::string& project_id = ctx.args.string("projectId");
  App& app = ctx.app();
  auto board = app.board.lock();
  core::AppState& state = board.state();
  std::erase_if(state.tasks, [&](const core::Task& t) { return t.project_id == project_id; });
  std::erase_if(state.projects, [&](const core::Project& p) { return p.id == project_id; });
  std::set<std::string> task_ids;
  for (const auto& t : state.tasks) task_ids.insert(t.id);
  std::erase_if(state.links, [&](const core::Link& l) {
    return !task_ids.contains(l.from) || !task_ids.contains(l.to);
  });
  if (auto saved = board.save(); !saved) return std::move(saved).take_error();
  prune_bus_state(app);
  return Json(nullptr);
}

constexpr std::size_t max_columns = 12;
constexpr std::size_t max_column_name = 40;
constexpr std::string_view default_column_ids[] = {"backlog", "progress", "waiting", "review",
                                                   "done"};

bool valid_color(std::string_view c) {
  if (c.empty() || c[0] != '#') return false;
  const std::size_t digits = c.size() - 1;
  if (digits != 3 && digits != 4 && digits != 6 && digits != 8) return false;
  return std::all_of(c.begin() + 1, c.end(),
                     [](char ch) { return std::isxdigit(static_cast<unsigned char>(ch)) != 0; });
}

bool holds_drafts(const std::optional<ColumnRule>& rule) {
  return !rule || *rule == ColumnRule::note;
}

Result<std::vector<core::Column>> check_columns(const std::vector<core::Column>& input) {
  if (input.empty() || input.size() > max_columns)
    return fail(fmt::format("o quadro precisa ter de 1 a {} colunas", max_columns));
  std::vector<core::Column> kept;
  for (const auto& in : input) {
    core::Column c;
    c.id = base::trim_text(in.id);
    c.name = base::trim_text(in.name);
    c.color = base::trim_text(in.color);
    c.rule = in.rule;
    if (c.id.empty()) c.id = new_uuid_v4();
    if (c.name.empty() && std::find(std::begin(default_column_ids), std::end(default_column_ids),
                                    c.id) == std::end(default_column_ids))
      return fail("toda coluna precisa de um nome");
    if (char_count(c.name) > max_column_name) return fail("nome de coluna longo demais");
    if (!valid_color(c.color)) return fail("cor inválida: " + c.color);
    for (const auto& k : kept) {
      if (k.id == c.id) return fail("coluna repetida");
    }
    for (const auto& k : kept) {
      if (c.rule && k.rule == c.rule)
        return fail("cada regra automática só pode estar em uma coluna");
    }
    kept.push_back(std::move(c));
  }
  if (std::none_of(kept.begin(), kept.end(), [](const auto& c) { return holds_drafts(c.rule); }))
    return fail("deixe pelo menos uma coluna sem regra automática, ou a de tarefas anotadas");
  return kept;
}

// The column a task that may not stay moves to.
std::string new_column_for(const core::Task& task, const std::vector<std::string>& old_order,
                           const std::vector<core::Column>& columns) {
  const bool draft = task.draft.has_value();
  auto find_new = [&](const std::string& id) -> const core::Column* {
    for (const auto& c : columns)
      if (c.id == id) return &c;
    return nullptr;
  };
  auto pos = std::find(old_order.begin(), old_order.end(), task.column);
  if (pos != old_order.end() && pos != old_order.begin()) {
    for (auto it = pos; it != old_order.begin();) {
      --it;
      const core::Column* c = find_new(*it);
      if (c && (!draft || holds_drafts(c->rule))) return c->id;
    }
  }
  if (!draft) return columns.front().id;
  for (const auto& c : columns)
    if (c.rule == ColumnRule::note) return c.id;
  for (const auto& c : columns)
    if (!c.rule) return c.id;
  return columns.front().id;
}

Answer board_set_columns(CommandContext& ctx) {
  const std::string& project_id = ctx.args.string("projectId");
  const auto& input = ctx.args.object<std::vector<core::Column>>("columns");
  std::vector<Json> events;
  Json project_json;
  {
    auto board = ctx.app().board.lock();
    core::AppState& state = board.state();
    std::vector<std::pair<std::string, std::string>> before;
    for (const auto& t : state.tasks)
      if (t.project_id == project_id) before.emplace_back(t.id, t.column);
    const std::uint64_t now = core::unix_now();

    auto kept = check_columns(input);
    if (!kept) return std::move(kept).take_error();
    core::Project* project = core::find_project(state, project_id);
    if (project == nullptr) return fail(std::string(core::project_not_found_text));
    const std::vector<std::string> old_order = core::collect_column_ids(project->board.columns);

    const auto& columns = *kept;
    for (std::size_t i = 0; i < state.tasks.size(); ++i) {
      core::Task& t = state.tasks[i];
      if (t.project_id != project_id) continue;
      const core::Column* at = nullptr;
      for (const auto& c : columns)
        if (c.id == t.column) at = &c;
      const bool stays = at != nullptr && (!t.draft || holds_drafts(at->rule));
      if (stays) continue;
      t.column = new_column_for(t, old_order, columns);
      t.column_since = now;
    }
    project->board.columns = columns;
    std::size_t k = 0;
    for (const auto& t : state.tasks) {
      if (t.project_id != project_id) continue;
      if (k < before.size() && before[k].first == t.id && before[k].second != t.column)
        events.push_back(core::task_column_json(core::task_column_payload(t)));
      ++k;
    }
    project_json = core::to_json(*project);
    if (auto saved = board.save(); !saved) return std::move(saved).take_error();
  }
  for (const auto& payload : events) ctx.emit("task-column", payload);
  return project_json;
}
#endif

using K = ArgKind;

constexpr CommandEntry entries[] = {
    // The snapshot lists the WSL distributions, which runs wsl.exe.
    {.name = "get_state", .runs = Runs::blocking, .text_body = KIVO_BODY(get_state)},
    {.name = "remove_project",
     .args = {{"projectId", K::string}},
     .body = KIVO_BODY(remove_project)},
    {.name = "board_set_columns",
     .args = {{"projectId", K::string},
              object_arg<std::vector<core::Column>, core::read_columns>("columns", "Column[]")},
     .body = KIVO_BODY(board_set_columns)},
};

}  // namespace

std::span<const CommandEntry> board_commands() { return entries; }

}  // namespace kivo::desktop
