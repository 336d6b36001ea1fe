// The git commands that change repositories: task worktrees, merges into a task folder and into
// the project folder, and pushing a task branch. All run git directly, also inside WSL.
#pragma once

#include <string>
#include <string_view>

#include "kivo/base/result.hpp"
#include "kivo/core/exec/folder_target.hpp"
#include "kivo/core/exec/process.hpp"

namespace kivo::core {

// How a merge into a task folder ended when it did not fail outright.
enum class MergeOutcome { merged, conflict, dirty };

// "merged", "conflict" or "dirty".
std::string_view merge_outcome_name(MergeOutcome outcome);

inline constexpr std::string_view merge_in_progress_text =
    "a pasta da tarefa já está no meio de um merge (o agente pode estar resolvendo os "
    "conflitos). Espere terminar e tente de novo";
inline constexpr std::string_view task_uncommitted_text =
    "a tarefa tem mudanças sem commit. Peça ao agente para fazer o commit (ou faça você) e tente "
    "de novo";
inline constexpr std::string_view project_uncommitted_text =
    "a pasta principal tem mudanças sem commit; resolva antes de juntar";

// A `git worktree` command in the repository folder, with environment pairs, run while no other
// worktree command of this process runs in the same repository. Two of them at once race inside
// git: one reads the other's half-written entry under .git/worktrees and fails, and a prune can
// drop an entry that an add has only begun. Every worktree add, remove and prune goes here.
Result<std::string> run_worktree_git(const FolderTarget& repo, const std::vector<std::string>& args,
                                     const EnvPairs& env = {});

// `git worktree add -b <branch> -- <path> <start>` in the repository folder. Here and below, "--"
// keeps a path or name that begins with "-" from being read as an option.
Status worktree_add(const FolderTarget& repo, const std::string& branch, const std::string& path,
                    const std::string& start_point);
// `git worktree remove --force -- <path>` with LC_ALL=C (its failure answered at once, git's
// English text kept for the caller to match), then `git worktree prune` (ignored).
Status worktree_remove(const FolderTarget& repo, const std::string& path);

// Brings a reference into the task folder: merged, conflict (aborted, no merge left behind) or
// dirty (git refused over uncommitted changes); a merge already under way is refused untouched.
Result<MergeOutcome> merge_into_task(const FolderTarget& task, const std::string& reference);

// Merges the task branch into the project folder after checking, in order: the task folder, its
// branch, its uncommitted changes, the project folder's branch and its uncommitted changes. A
// failed merge is aborted. Answers git's output.
Result<std::string> merge_task_into_project(const FolderTarget& project, const FolderTarget& task,
                                            const std::string& base_branch,
                                            const std::string& task_branch);

// The task folder is on the branch (a HEAD that cannot be read passes).
Status check_task_on_branch(const FolderTarget& task, const std::string& branch);
// `git status --porcelain` shows anything (untracked files count).
Result<bool> has_uncommitted_changes(const FolderTarget& target);
// `git push -u origin -- <branch>` from the task folder, after checking the folder and its branch.
Status push_branch(const FolderTarget& task, const std::string& branch);

}  // namespace kivo::core
