// Task commands: creating a task (as a draft or started), starting a draft, deleting a task, and
// the edits of a task's draft, column, title and wait.
//
// Every change is made and saved under one board lock; events and agent notices follow once the
// lock is released, then the answer. Worktree work runs on the blocking pool on copies taken
// under the lock, and the task is found again by id afterwards.
#include "kivo/core/board/new_task.hpp"
#include "table/command_entry.hpp"

#ifndef KIVO_COMMAND_ENTRIES_ONLY
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bus_prune.hpp"
#include "command_context.hpp"
#include "kivo/base/text.hpp"
#include "kivo/base/utf8.hpp"
#include "kivo/core/board/lookups.hpp"
#include "kivo/core/board/unix_now.hpp"
#include "kivo/core/git/branches.hpp"
#include "kivo/core/tasks/columns.hpp"
#include "kivo/core/tasks/link_handles.hpp"
#include "kivo/core/tasks/names.hpp"
#include "kivo/core/tasks/task_files.hpp"
#include "kivo/core/tasks/worktrees.hpp"
#include "link_notices.hpp"
#include "task_commands.hpp"
#include "task_merge.hpp"
#include "text_util.hpp"
#endif
#include "topics.hpp"

namespace kivo::desktop {

#ifndef KIVO_COMMAND_ENTRIES_ONLY
using core::Task;

Task new_draft_task(const core::Project& project, const core::NewTask& input) {
  core::Task t;
  t.id = new_uuid_v4();
  t.project_id = project.id;
  std::optional<std::string> branch;
  if (input.branch && !base::trim_text(*input.branch).empty())
    branch = base::trim_text(*input.branch);
  if (!base::trim_text(input.prompt).empty()) {
    t.title = core::title_from_prompt(input.prompt);
  } else if (branch) {
    t.title = core::strip_branch_prefix(*branch);
  }
  t.prompt = base::trim_text(input.prompt);
  for (const auto& c : project.board.columns) {
    if (c.rule == core::ColumnRule::note) {
      t.column = c.id;
      break;
    }
  }
  if (t.column.empty() && !project.board.columns.empty()) t.column = project.board.columns[0].id;
  t.draft = core::Draft{branch, input.existing_branch, input.install_deps};
  t.created_at = core::unix_now();
  t.column_since = t.created_at;
  t.install_deps = input.install_deps;
  t.own_session = true;
  t.agent = input.agent;
  return t;
}

std::string draft_title(std::string_view title, std::string_view prompt) {
  const std::string trimmed = base::trim_text(title);
  if (!trimmed.empty()) return base::first_chars(trimmed, max_title_chars);
  return core::title_from_prompt(prompt);
}

std::string normalise_title(std::string_view title) {
  std::string out;
  for (const std::string& word : base::split_words(title)) {
    if (!out.empty()) out += ' ';
    out += word;
  }
  return base::first_chars(out, max_title_chars);
}

namespace {

core::NameLanguage language_of(const App& app) {
  return app.english.load() ? core::NameLanguage::english : core::NameLanguage::portuguese;
}

Answer fail_text(std::string_view text) { return fail(std::string(text)); }

bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// Removes what a creation or start made for a task that can no longer be recorded.
void undo_worktrees(const core::Project& project, const Task& record) {
  (void)core::delete_task_worktrees(project, record);
}

Answer create_draft(CommandContext& ctx, const core::NewTask& input) {
  App& app = ctx.app();
  std::optional<core::After> after;
  if (input.after) {
    core::Project project;
    {
      auto board = app.board.lock();
      const core::Project* p = core::find_project(board.state(), input.project_id);
      if (p == nullptr) return fail_text(core::project_not_found_text);
      project = *p;
    }
    auto commit = core::resolve_commit(core::folder_target(project.location, project.location.path),
                                       project.base_branch);
    if (!commit)
      return fail(fmt::format("não deu para ler a branch {} do projeto", project.base_branch));
    after = core::After{*input.after, *commit};
  }
  auto board = app.board.lock();
  const core::Project* project = core::find_project(board.state(), input.project_id);
  if (project == nullptr) return fail_text(core::project_not_found_text);
  Task record = new_draft_task(*project, input);
  if (after) {
    const Task* awaited = core::find_task(board.state(), after->task);
    if (awaited == nullptr || awaited->project_id != project->id || awaited->draft)
      return fail_text(awaited_task_gone_text);
    record.after = std::move(after);
  }
  board->tasks.push_back(record);
  if (auto saved = board.save(); !saved) return std::move(saved).take_error();
  return core::to_json(record);
}

Answer create_task(CommandContext& ctx) {
  const auto& input = ctx.args.object<core::NewTask>("input");
  if (has_nul(input.prompt)) return fail_text(prompt_with_nul_text);
  if (input.draft) return create_draft(ctx, input);
  App& app = ctx.app();
  core::Project project;
  core::AppState snapshot;
  {
    auto board = app.board.lock();
    const core::Project* p = core::find_project(board.state(), input.project_id);
    if (p == nullptr) return fail_text(core::project_not_found_text);
    project = *p;
    snapshot = board.state();
  }
  const core::NameLanguage language = language_of(app);
  auto made = core::create_task_worktree(snapshot, project, input, std::nullopt, language);
  if (!made) return std::move(made).take_error();
  Task record = std::move(made).value();
  {
    auto board = app.board.lock();
    if (core::find_project(board.state(), project.id) != nullptr) {
      record.port = core::settle_port(board->tasks, record);
      board->tasks.push_back(record);
      if (auto saved = board.save(); !saved) return std::move(saved).take_error();
      return core::to_json(record);
    }
  }
  // The project left the board meanwhile: no command could ever delete a task recorded now.
  undo_worktrees(project, record);
  return fail_text(core::project_not_found_text);
}

// Holds a task id in the starting set for the length of one start.
class StartingMark {
 public:
  StartingMark(App& app, std::string id) : app_(app), id_(std::move(id)) {
    std::lock_guard lock(app_.starting_tasks.mutex);
    held_ = app_.starting_tasks.value.insert(id_).second;
  }
  ~StartingMark() { release(); }
  StartingMark(const StartingMark&) = delete;
  StartingMark& operator=(const StartingMark&) = delete;

  bool held() const { return held_; }
  void release() {
    if (!held_) return;
    std::lock_guard lock(app_.starting_tasks.mutex);
    app_.starting_tasks.value.erase(id_);
    held_ = false;
  }

 private:
  App& app_;
  std::string id_;
  bool held_ = false;
};

bool is_starting(App& app, const std::string& task_id) {
  std::lock_guard lock(app.starting_tasks.mutex);
  return app.starting_tasks.value.contains(task_id);
}

Answer task_start(CommandContext& ctx) {
  const std::string& task_id = ctx.args.string("taskId");
  App& app = ctx.app();
  StartingMark mark(app, task_id);
  if (!mark.held()) return fail_text(task_starting_text);

  core::Task draft;
  core::Project project;
  core::AppState snapshot;
  {
    auto board = app.board.lock();
    auto found = core::find_task_and_project(board.state(), task_id);
    if (!found) return std::move(found).take_error();
    draft = std::move(found->task);
    project = std::move(found->project);
    snapshot = board.state();
  }
  if (!draft.draft) return fail_text(core::task_already_started_text);

  core::NewTask request;
  request.project_id = project.id;
  request.prompt = draft.prompt;
  request.agent = draft.agent;
  if (auto branch = ctx.args.optional_string("branch")) {
    request.branch = std::move(branch);
    request.existing_branch = ctx.args.boolean("existingBranch");
  } else {
    request.branch = draft.draft->branch;
    request.existing_branch = draft.draft->existing_branch;
  }
  request.install_deps = ctx.args.boolean("installDeps");
  request.in_project = ctx.args.optional_boolean("inProject").value_or(false);

  const core::NameLanguage language = language_of(app);
  auto made = core::start_draft_task(snapshot, project, draft, request, language);
  if (!made) return std::move(made).take_error();
  Task record = std::move(made).value();

  std::optional<std::string_view> gone;
  Task stored_copy;
  {
    auto board = app.board.lock();
    core::AppState& state = board.state();
    const core::Project* now = core::find_project(state, record.project_id);
    Task* stored = core::find_task(state, task_id);
    if (now == nullptr) {
      gone = core::project_not_found_text;
    } else if (stored == nullptr) {
      gone = core::task_not_found_text;
    } else {
      record.column = core::start_column(now->board.columns);
      record.port = core::settle_port(state.tasks, record);
      // Only what the start sets: a rename or a stop-waiting made meanwhile stays.
      core::apply_started_fields(*stored, record);
      stored_copy = *stored;
      if (auto saved = board.save(); !saved) return std::move(saved).take_error();
    }
  }
  if (gone) {
    undo_worktrees(project, record);
    return fail_text(*gone);
  }
  mark.release();
  ctx.emit("task-column", core::task_column_json(core::task_column_payload(stored_copy)));
  return core::to_json(stored_copy);
}

Answer delete_task(CommandContext& ctx) {
  const std::string& task_id = ctx.args.string("taskId");
  App& app = ctx.app();
  if (is_starting(app, task_id)) return fail_text(delete_while_starting_text);
  core::TaskAndProject found;
  {
    auto board = app.board.lock();
    auto copies = core::find_task_and_project(board.state(), task_id);
    if (!copies) return std::move(copies).take_error();
    found = std::move(copies).value();
  }
  {
    std::lock_guard lock(app.status_files.mutex);
    app.status_files.value.erase(task_id);
  }
  auto removed = core::delete_task_worktrees(found.project, found.task);
  if (!removed) return std::move(removed).take_error();

  std::vector<std::string> to_notify;
  {
    auto board = app.board.lock();
    core::AppState& state = board.state();
    std::erase_if(state.tasks, [&](const Task& t) { return t.id == task_id; });
    for (const auto& link : state.links) {
      if (link.to == task_id) to_notify.push_back(link.from);
    }
    std::erase_if(state.links,
                  [&](const core::Link& l) { return l.from == task_id || l.to == task_id; });
    if (auto saved = board.save(); !saved) return std::move(saved).take_error();
    prune_bus_state(app);
  }
  // The task's own files in the .kivo folder, which nothing else ever removes.
  core::remove_task_files(found.project.location, task_id);
  for (const auto& id : to_notify) notify_linked_agents(app, id);
  return Json(nullptr);
}

Answer task_update_draft(CommandContext& ctx) {
  const std::string& task_id = ctx.args.string("taskId");
  App& app = ctx.app();
  if (has_nul(ctx.args.string("prompt"))) return fail_text(prompt_with_nul_text);
  if (has_nul(ctx.args.string("title"))) return fail_text(title_with_nul_text);
  if (is_starting(app, task_id)) return fail_text(task_starting_text);
  auto board = app.board.lock();
  Task* task = core::find_task(board.state(), task_id);
  if (task == nullptr) return fail_text(core::task_not_found_text);
  if (!task->draft) return fail_text(core::task_already_started_text);
  task->prompt = base::trim_text(ctx.args.string("prompt"));
  task->title = draft_title(ctx.args.string("title"), task->prompt);
  task->agent = ctx.args.agent("agent");
  Json answer = core::to_json(*task);
  if (auto saved = board.save(); !saved) return std::move(saved).take_error();
  return answer;
}

Answer task_move(CommandContext& ctx) {
  const std::string& task_id = ctx.args.string("taskId");
  const std::string& column_id = ctx.args.string("columnId");
  Task copy;
  {
    auto board = ctx.app().board.lock();
    const std::uint64_t now = core::unix_now();
    Task* task = core::find_task(board.state(), task_id);
    if (task == nullptr) return fail_text(core::task_not_found_text);
    const core::Project* project = core::find_project(board.state(), task->project_id);
    if (project == nullptr) return fail_text(core::project_not_found_text);
    const core::Column* column = nullptr;
    for (const auto& c : project->board.columns) {
      if (c.id == column_id && column == nullptr) column = &c;
    }
    if (column == nullptr) return fail_text(column_not_found_text);
    if (task->draft && column->rule && *column->rule != core::ColumnRule::note)
      return fail_text(core::task_not_started_text);
    if (task->column != column_id) {
      task->column = column_id;
      task->column_since = now;
    }
    task->pinned = true;
    copy = *task;
    if (auto saved = board.save(); !saved) return std::move(saved).take_error();
  }
  ctx.emit("task-column", core::task_column_json(core::task_column_payload(copy)));
  return core::to_json(copy);
}

Answer task_rename(CommandContext& ctx) {
  const std::string& task_id = ctx.args.string("taskId");
  if (has_nul(ctx.args.string("title"))) return fail_text(title_with_nul_text);
  const std::string title = normalise_title(ctx.args.string("title"));
  App& app = ctx.app();
  Json answer;
  std::set<std::string> to_notify;
  {
    auto board = app.board.lock();
    core::AppState& state = board.state();
    const auto before = core::link_handles(state.tasks);
    Task* task = core::find_task(state, task_id);
    if (task == nullptr) return fail_text(core::task_not_found_text);
    if (!title.empty()) task->title = title;
    answer = core::to_json(*task);
    const auto after = core::link_handles(state.tasks);
    auto handle = [](const std::map<std::string, std::string>& m, const std::string& id) {
      auto it = m.find(id);
      return it == m.end() ? std::optional<std::string>() : std::optional(it->second);
    };
    for (const auto& link : state.links) {
      if (handle(before, link.to) != handle(after, link.to)) to_notify.insert(link.from);
    }
    if (auto saved = board.save(); !saved) return std::move(saved).take_error();
  }
  for (const auto& id : to_notify) notify_linked_agents(app, id);
  emit_links_changed(ctx);
  return answer;
}

Answer task_stop_waiting(CommandContext& ctx) {
  const std::string& task_id = ctx.args.string("taskId");
  auto board = ctx.app().board.lock();
  Task* task = core::find_task(board.state(), task_id);
  if (task == nullptr) return fail_text(core::task_not_found_text);
  task->after.reset();
  Json answer = core::to_json(*task);
  if (auto saved = board.save(); !saved) return std::move(saved).take_error();
  return answer;
}

}  // namespace
#endif

namespace {

using K = ArgKind;

constexpr CommandEntry entries[] = {
    // Reads the commit of the project's base branch for a task that waits for another.
    {.name = "create_task",
     .runs = Runs::blocking,
     .args = {object_arg<core::NewTask, core::read_new_task>("input", "NewTask")},
     .body = KIVO_BODY(create_task)},
    {.name = "task_update_draft",
     .args =
         {{"taskId", K::string}, {"title", K::string}, {"prompt", K::string}, {"agent", K::agent}},
     .body = KIVO_BODY(task_update_draft)},
    // Creates the task's branch and worktree.
    {.name = "task_start",
     .runs = Runs::blocking,
     .args = {{"taskId", K::string},
              {"branch", K::optional_string},
              {"existingBranch", K::boolean},
              {"installDeps", K::boolean},
              {"inProject", K::optional_boolean}},
     .body = KIVO_BODY(task_start)},
    {.name = "task_move",
     .args = {{"taskId", K::string}, {"columnId", K::string}},
     .body = KIVO_BODY(task_move)},
    {.name = "task_rename",
     .args = {{"taskId", K::string}, {"title", K::string}},
     .body = KIVO_BODY(task_rename)},
    {.name = "task_stop_waiting",
     .args = {{"taskId", K::string}},
     .body = KIVO_BODY(task_stop_waiting)},
    {.name = "task_sync_base",
     .runs = Runs::blocking,
     .args = {{"taskId", K::string}},
     .body = KIVO_BODY(task_sync_base)},
    // Leaves the task's open agent terminal the instruction.
    {.name = "task_ask_sync", .args = {{"taskId", K::string}}, .body = KIVO_BODY(task_ask_sync)},
    {.name = "task_merge",
     .runs = Runs::blocking,
     .args = {{"taskId", K::string}},
     .body = KIVO_BODY(task_merge)},
    // Removes the task's worktrees.
    {.name = "delete_task",
     .runs = Runs::blocking,
     .args = {{"taskId", K::string}},
     .body = KIVO_BODY(delete_task)},
};

}  // namespace

std::span<const CommandEntry> task_commands() { return entries; }

}  // namespace kivo::desktop
