// task_merge, task_sync_base and task_ask_sync for the three shapes of a task: in place, with
// sub-repositories, and a single repository.
#include "task_merge.hpp"

#include <vector>

#include "kivo/core/board/lookups.hpp"
#include "kivo/core/git/branches.hpp"
#include "kivo/core/git/merges.hpp"
#include "kivo/core/tasks/task_folders.hpp"
#include "link_notices.hpp"

namespace kivo::desktop {

namespace {

Result<core::TaskAndProject> started(CommandContext& ctx) {
  auto board = ctx.app().board.lock();
  return core::require_started_task(board.state(), ctx.args.string("taskId"));
}

std::string joined(const std::vector<std::string>& names, std::string_view with) {
  std::string out;
  for (const auto& n : names) {
    if (!out.empty()) out += with;
    out += n;
  }
  return out;
}

core::FolderTarget project_folder(const core::Project& p) {
  return core::folder_target(p.location, p.location.path);
}

}  // namespace

std::string pr_open_failed_error(std::string_view error) {
  return "o push foi feito, mas não deu para abrir o PR com o gh: " + std::string(error);
}

Answer task_merge(CommandContext& ctx) {
  auto found = started(ctx);
  if (!found) return std::move(found).take_error();
  const core::Task& task = found->task;
  const core::Project& project = found->project;
  if (task.in_project)
    return fail("esta tarefa trabalha direto na pasta do projeto: as mudanças já estão lá");
  if (task.repos.empty()) {
    auto merged = core::merge_task_into_project(
        project_folder(project), core::folder_target(project.location, task.worktree),
        project.base_branch, task.branch);
    if (!merged) return std::move(merged).take_error();
    return Json(*merged);
  }
  std::vector<core::TaskFolder> selected;
  for (const auto& f : core::task_folders(project, task)) {
    auto count = core::count_commits(f.folder, f.base_branch);
    if (!count)
      return fail(f.dir + ": não deu para comparar com a branch " + f.base_branch + " (" +
                  count.error() + ")");
    if (*count > 0) {
      selected.push_back(f);
      continue;
    }
    auto dirty = core::has_uncommitted_changes(f.folder);
    if (!dirty) return fail(f.dir + ": " + dirty.error());
    if (*dirty) selected.push_back(f);
  }
  if (selected.empty())
    return fail(
        "nenhum repositório tem commits desta tarefa ainda. Peça ao agente para fazer o commit e "
        "tente de novo");
  for (const auto& f : selected) {
    if (auto on = core::check_task_on_branch(f.folder, task.branch); !on)
      return fail(f.dir + ": " + on.error());
    if (auto dirty = core::has_uncommitted_changes(f.folder); dirty && *dirty)
      return fail(f.dir + ": " + std::string(core::task_uncommitted_text));
    auto current = core::project_branch(f.project_folder);
    const std::string current_name = current ? *current : std::string();
    if (current_name != f.base_branch)
      return fail(f.dir + ": a pasta principal está na branch " + current_name + "; troque para " +
                  f.base_branch + " antes de juntar");
    if (auto dirty = core::has_uncommitted_changes(f.project_folder); dirty && *dirty)
      return fail(f.dir + ": " + std::string(core::project_uncommitted_text));
  }
  std::vector<std::string> merged;
  for (const auto& f : selected) {
    auto done =
        core::merge_task_into_project(f.project_folder, f.folder, f.base_branch, task.branch);
    if (!done) {
      const std::string prefix = merged.empty() ? "" : joined(merged, ", ") + " já foi juntado. ";
      return fail(prefix + f.dir + ": " + done.error());
    }
    merged.push_back(f.dir);
  }
  return Json(joined(merged, "\n"));
}

Answer task_sync_base(CommandContext& ctx) {
  auto found = started(ctx);
  if (!found) return std::move(found).take_error();
  const core::Task& task = found->task;
  const core::Project& project = found->project;
  if (task.in_project) return fail("esta tarefa trabalha direto na pasta do projeto");
  if (task.repos.empty()) {
    auto outcome = core::merge_into_task(core::folder_target(project.location, task.worktree),
                                         project.base_branch);
    if (!outcome) return std::move(outcome).take_error();
    return Json(std::string(core::merge_outcome_name(*outcome)));
  }
  core::MergeOutcome overall = core::MergeOutcome::merged;
  std::vector<std::string> merged;
  for (const auto& f : core::task_folders(project, task)) {
    auto outcome = core::merge_into_task(f.folder, f.base_branch);
    if (!outcome) {
      const std::string prefix =
          merged.empty() ? "" : "A base já entrou em " + joined(merged, ", ") + ". ";
      return fail(prefix + f.dir + ": " + outcome.error());
    }
    switch (*outcome) {
      case core::MergeOutcome::merged: merged.push_back(f.dir); break;
      case core::MergeOutcome::conflict: overall = core::MergeOutcome::conflict; break;
      case core::MergeOutcome::dirty:
        if (overall != core::MergeOutcome::conflict) overall = core::MergeOutcome::dirty;
        break;
    }
  }
  return Json(std::string(core::merge_outcome_name(overall)));
}

Answer task_ask_sync(CommandContext& ctx) {
  auto found = started(ctx);
  if (!found) return std::move(found).take_error();
  const core::Task& task = found->task;
  const core::Project& project = found->project;
  if (task.agent == core::Agent::shell)
    return fail("esta tarefa não tem agente: use \"Trazer a base\"");
  {
    std::lock_guard lock(ctx.app().agent_terminals.mutex);
    if (!ctx.app().agent_terminals.value.contains(task.id))
      return fail("o terminal do agente está fechado: abra a tarefa e peça de novo");
  }
  const bool several =
      task.in_project ? (!project.git && !project.repos.empty()) : !task.repos.empty();
  std::string text;
  if (several) {
    std::vector<std::string> pieces;
    for (const auto& f : core::task_folders(project, task))
      pieces.push_back("in " + f.dir + "/ run git merge " + f.base_branch);
    text = "Kivo: the base branches have new commits. " + joined(pieces, ", ") +
           "; fix any conflicts, then continue.";
  } else {
    text = "Kivo: " + project.base_branch + " has new commits. Run git merge " +
           project.base_branch + ", fix any conflicts, then continue.";
  }
  deliver_agent_notice(ctx.app(), task, project.location, text, true);
  return Json(nullptr);
}

}  // namespace kivo::desktop
