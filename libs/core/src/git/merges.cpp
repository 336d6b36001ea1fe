// Task worktrees, merges into task and project folders, and pushes.
#include "kivo/core/git/merges.hpp"

#include <map>
#include <memory>
#include <mutex>
#include <tuple>

#include "kivo/base/text.hpp"
#include "kivo/core/exec/runner.hpp"
#include "kivo/core/git/run_git.hpp"

namespace kivo::core {

namespace {
const EnvPairs c_locale = {{"LC_ALL", "C"}};

// One lock per repository that a worktree command ran in, kept for the process's life (a few
// per project).
std::mutex& worktree_lock(const FolderTarget& repo) {
  static std::mutex guard;
  static std::map<std::tuple<LocationKind, std::string, std::string>, std::unique_ptr<std::mutex>>
      locks;
  std::lock_guard lock(guard);
  auto& held = locks[{repo.kind, repo.distro, repo.path}];
  if (!held) held = std::make_unique<std::mutex>();
  return *held;
}
}  // namespace

Result<std::string> run_worktree_git(const FolderTarget& repo, const std::vector<std::string>& args,
                                     const EnvPairs& env) {
  std::lock_guard lock(worktree_lock(repo));
  return env.empty() ? run_git(repo, args) : run_git_env(repo, args, env);
}

std::string_view merge_outcome_name(MergeOutcome outcome) {
  switch (outcome) {
    case MergeOutcome::merged: return "merged";
    case MergeOutcome::conflict: return "conflict";
    case MergeOutcome::dirty: return "dirty";
  }
  return "merged";
}

Status worktree_add(const FolderTarget& repo, const std::string& branch, const std::string& path,
                    const std::string& start_point) {
  auto out = run_worktree_git(repo, {"worktree", "add", "-b", branch, "--", path, start_point});
  if (!out) return std::move(out).take_error();
  return {};
}

Status worktree_remove(const FolderTarget& repo, const std::string& path) {
  auto out = run_worktree_git(repo, {"worktree", "remove", "--force", "--", path}, c_locale);
  if (!out) return std::move(out).take_error();
  (void)run_worktree_git(repo, {"worktree", "prune"});
  return {};
}

namespace {
bool merge_head_exists(const FolderTarget& target) {
  return run_git(target, {"rev-parse", "-q", "--verify", "MERGE_HEAD"}).ok();
}
}  // namespace

Result<MergeOutcome> merge_into_task(const FolderTarget& task, const std::string& reference) {
  if (auto ok = check_task_folder(task); !ok) return std::move(ok).take_error();
  if (merge_head_exists(task)) return fail(std::string(merge_in_progress_text));
  auto merged = run_git_env(task, {"merge", "--no-edit", "--", reference}, c_locale);
  if (merged) return MergeOutcome::merged;
  if (merge_head_exists(task)) {
    (void)run_git(task, {"merge", "--abort"});
    return MergeOutcome::conflict;
  }
  const std::string& error = merged.error();
  if (error.find("would be overwritten") != std::string::npos ||
      error.find("commit your changes") != std::string::npos) {
    return MergeOutcome::dirty;
  }
  return std::move(merged).take_error();
}

Status check_task_on_branch(const FolderTarget& task, const std::string& branch) {
  auto out = run_git(task, {"rev-parse", "--abbrev-ref", "HEAD"});
  std::string current = out ? base::trim_text(*out) : std::string();
  if (!current.empty() && current != branch) {
    return fail("a pasta da tarefa está na branch " + current + ", não na " + branch +
                ". Volte para a " + branch);
  }
  return {};
}

Result<bool> has_uncommitted_changes(const FolderTarget& target) {
  auto out = run_git(target, {"status", "--porcelain"});
  if (!out) return std::move(out).take_error();
  return !base::trim_text(*out).empty();
}

Result<std::string> merge_task_into_project(const FolderTarget& project, const FolderTarget& task,
                                            const std::string& base_branch,
                                            const std::string& task_branch) {
  if (auto ok = check_task_folder(task); !ok) return std::move(ok).take_error();
  if (auto ok = check_task_on_branch(task, task_branch); !ok) return std::move(ok).take_error();
  auto task_dirty = has_uncommitted_changes(task);
  if (!task_dirty) return std::move(task_dirty).take_error();
  if (*task_dirty) return fail(std::string(task_uncommitted_text));

  auto current = run_git(project, {"rev-parse", "--abbrev-ref", "HEAD"});
  if (!current) return current;
  if (*current != base_branch) {
    return fail("a pasta principal está na branch " + *current + "; troque para " + base_branch +
                " antes de juntar");
  }
  auto project_dirty = has_uncommitted_changes(project);
  if (!project_dirty) return std::move(project_dirty).take_error();
  if (*project_dirty) return fail(std::string(project_uncommitted_text));

  auto merged = run_git(project, {"merge", "--no-edit", "--", task_branch});
  if (merged) return merged;
  (void)run_git(project, {"merge", "--abort"});
  return fail(
      "não deu para juntar (provável conflito) e a pasta principal ficou como estava. "
      "Traga a " +
      base_branch + " para a branch da tarefa, resolva lá e tente de novo. (" + merged.error() +
      ")");
}

Status push_branch(const FolderTarget& task, const std::string& branch) {
  if (auto ok = check_task_folder(task); !ok) return ok;
  if (auto ok = check_task_on_branch(task, branch); !ok) return ok;
  auto out = run_git(task, {"push", "-u", "origin", "--", branch});
  if (!out) return std::move(out).take_error();
  return {};
}

}  // namespace kivo::core
