// A started task's place on disk: the input of a new task, the creation of its folder, branch
// and worktrees in the four layouts with its port, the start of a draft, and the removal of its
// worktrees. Every function works on copies its caller took under the board lock and takes no
// lock itself: git and the file system may take seconds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kivo/base/result.hpp"
#include "kivo/core/board/new_task.hpp"
#include "kivo/core/board/records.hpp"
#include "kivo/core/exec/folder_target.hpp"
#include "kivo/core/tasks/names.hpp"

namespace kivo::core {

inline constexpr std::string_view too_many_names_text =
    "já existem tarefas demais com esse nome neste projeto";
inline constexpr std::string_view task_already_started_text = "essa tarefa já começou";
// "já existe uma branch chamada <b>. Escolha outro nome, ou use a opção …".
std::string branch_taken_text(std::string_view branch);
// "a branch <b> não existe neste projeto".
std::string branch_missing_text(std::string_view branch);
// "já existe uma branch chamada <b> em <dir>. Escolha outro nome".
std::string sub_repo_branch_taken_text(std::string_view branch, std::string_view dir);
// "a branch <b> já está aberta em outra pasta (talvez a principal). …".
std::string branch_open_elsewhere_text(std::string_view branch);
// "não deu para criar a cópia de <dir>: <error>".
std::string sub_repo_copy_failed_text(std::string_view dir, std::string_view error);
// "a pasta do projeto não existe mais (<path>)".
std::string project_folder_gone_text(std::string_view path);
// "não deu para conferir a pasta da tarefa (<folder>): <cause>": the task folder could not be
// confirmed as Kivo's, so nothing of it was removed.
std::string task_folder_unchecked_text(std::string_view folder, std::string_view cause);

// Task ports: the lowest free one from 3100 to 3999; 3999 is shared when all are taken.
inline constexpr std::uint16_t first_task_port = 3100;
inline constexpr std::uint16_t last_task_port = 3999;
// The lowest port of the range that no task uses; last_task_port when every one is used.
std::uint16_t pick_port(const std::vector<Task>& tasks);
// The record's port when no other task (another id) holds it, else pick_port of the tasks: the
// check a caller makes again under the board lock before it records the task.
std::uint16_t settle_port(const std::vector<Task>& tasks, const Task& record);

// Creates the folder, branch and worktree of a new started task and answers its record (not yet
// on the board). Layouts: a repository (a worktree <task root>/<name>/<project folder name> on
// "kivo/<name>" or the given branch), sub-repositories (a plain folder there, one worktree per
// sub-repository in it, all on one branch), in place in a repository (its current branch) and in
// place in a plain folder. <name> is base_name, or base_name-k for the first k up to 50 that no
// task, folder or branch holds. On failure nothing it made is left behind, except the task root
// of a sub-repository project.
Result<Task> create_task_worktree(const AppState& snapshot, const Project& project,
                                  const NewTask& request, const std::optional<std::string>& title,
                                  NameLanguage language);

// Turns a draft into a started task through create_task_worktree (the draft's title given): the
// new place on disk, port and column, with the draft's id, title, prompt, agent, after and
// created_at; "essa tarefa já começou" for a task that is no draft.
Result<Task> start_draft_task(const AppState& snapshot, const Project& project, const Task& draft,
                              const NewTask& request, NameLanguage language);

// Copies onto the stored record only what a start sets (branch, worktree, column and its time,
// port, sub-repositories, flags, no draft, no pull request), keeping the stored title, prompt,
// agent and after, which may have changed while the worktree was being made.
void apply_started_fields(Task& stored, const Task& started);

// Removes a task's worktrees and its emptied task folder; the branch stays. Drafts and in-place
// tasks touch nothing. Only a task folder two levels below <home>/kivo or <home>/kivo-tasks that
// neither is, nor holds, nor lies directly in the project folder is touched, so a stored worktree
// anywhere else (a hand-edited state file) removes nothing. Answers the first failure, and an
// error when the task folder cannot be confirmed (a distribution that does not answer, a folder
// that cannot be examined or that a link leads elsewhere).
Status delete_task_worktrees(const Project& project, const Task& task);

// `git worktree remove --force`, once more after a pause when it fails; a worktree that is gone
// or that git no longer knows is pruned and counts as removed.
Status remove_worktree_tolerant(const FolderTarget& repo, const std::string& worktree);

// Removes a folder with everything in it, only when it lies two levels below <home>/kivo or
// <home>/kivo-tasks of the location (also once links are resolved) and is neither the project
// folder of the location, nor its parent or grandparent, nor holds it. Errors are ignored.
void remove_leftover_folder(const Location& at, const std::string& folder);

// The rollback of a failed sub-repository creation: the task folder as above, then in every
// touched repository `git worktree prune` and `git branch -D <branch>`. Errors are ignored.
void delete_branch_and_prune(const Location& at, const std::string& task_folder,
                             const std::string& branch, const std::vector<FolderTarget>& touched);

// Copies the files named ".env…" of the source folder into the destination folder (same
// location), never over an existing entry.
void copy_env_files(const FolderTarget& source, const std::string& destination);
// Copies the files (not folders) directly in the source folder that are smaller than 1 MiB into
// the destination folder with their mode and times, never over an existing entry.
void copy_small_untracked_files(const FolderTarget& source, const std::string& destination);

}  // namespace kivo::core
