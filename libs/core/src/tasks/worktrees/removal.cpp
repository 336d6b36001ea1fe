// Removing a task's worktrees and task folder, tolerant worktree removal, the leftover folder
// and the rollback of a failed sub-repository creation.
#include <thread>

#include "folder_ops.hpp"
#include "kivo/base/durations.hpp"
#include "kivo/core/git/merges.hpp"
#include "kivo/core/git/run_git.hpp"
#include "kivo/core/tasks/paths.hpp"
#include "kivo/core/tasks/task_folders.hpp"
#include "kivo/core/tasks/worktrees.hpp"

namespace kivo::core {

namespace {

// A sub-repository folder name that stays one level below the folder it is joined to.
bool is_plain_dir(std::string_view dir) {
  return !dir.empty() && dir != "." && dir != ".." &&
         dir.find_first_of("/\\") == std::string_view::npos;
}

}  // namespace

std::string task_folder_unchecked_text(std::string_view folder, std::string_view cause) {
  return "não deu para conferir a pasta da tarefa (" + std::string(folder) +
         "): " + std::string(cause);
}

Status remove_worktree_tolerant(const FolderTarget& repo, const std::string& worktree) {
  if (worktree_remove(repo, worktree)) return {};
  std::this_thread::sleep_for(durations().worktree_remove_retry);
  auto again = worktree_remove(repo, worktree);
  if (again) return {};
  FolderTarget folder = repo;
  folder.path = worktree;
  if (folder_gone(folder) || again.error().find("is not a working tree") != std::string::npos) {
    (void)run_worktree_git(repo, {"worktree", "prune"});
    return {};
  }
  return again;
}

void remove_leftover_folder(const Location& at, const std::string& folder) {
  detail::remove_task_folder(at, folder);
}

void delete_branch_and_prune(const Location& at, const std::string& task_folder,
                             const std::string& branch, const std::vector<FolderTarget>& touched) {
  remove_leftover_folder(at, task_folder);
  const bool name_ok = check_ref_name(branch).ok();
  for (const FolderTarget& repo : touched) {
    (void)run_worktree_git(repo, {"worktree", "prune"});
    if (name_ok) (void)run_git(repo, {"branch", "-D", "--", branch});
  }
}

Status delete_task_worktrees(const Project& project, const Task& task) {
  if (task.draft || task.in_project) return {};
  const Location& at = project.location;
  const bool sub_repos = !task.repos.empty();
  if (!sub_repos && !project.git) return {};
  if (!sub_repos && task.worktree == at.path) return {};

  // Everything below is removed only from a task folder of Kivo's own. One that cannot be
  // confirmed as such keeps the task, as a failed removal would: its worktree is still there.
  auto task_folder = parent_path(task.worktree);
  if (!task_folder) return {};
  auto ours = detail::check_task_folder(at, *task_folder);
  if (!ours) return fail(task_folder_unchecked_text(*task_folder, ours.error()));
  if (!*ours) return {};

  if (sub_repos) {
    std::optional<std::string> failure;
    for (const TaskFolder& f : task_folders(project, task)) {
      if (!is_plain_dir(f.dir) || folder_gone(f.project_folder)) continue;
      auto removed = remove_worktree_tolerant(f.project_folder, f.folder.path);
      if (!removed && !failure) failure = f.dir + ": " + removed.error();
    }
    if (failure) return fail(std::move(*failure));
    remove_leftover_folder(at, *task_folder);
    return {};
  }

  const FolderTarget repo = folder_target(at, at.path);
  if (folder_gone(repo)) return {};
  if (auto removed = remove_worktree_tolerant(repo, task.worktree); !removed) return removed;
  if (path_file_name(task.worktree) == path_file_name(at.path)) {
    detail::remove_empty_folder(at, *task_folder);
  }
  return {};
}

}  // namespace kivo::core
