// The repository folders of a started task that has sub-repositories.
#pragma once

#include <string>
#include <vector>

#include "kivo/core/board/records.hpp"
#include "kivo/core/exec/folder_target.hpp"

namespace kivo::core {

// One repository of a task: its sub-repository folder name and base branch, the task's folder of
// it and the project's folder of it.
struct TaskFolder {
  std::string dir;
  std::string base_branch;
  FolderTarget task_folder;
  FolderTarget project_folder;

  bool operator==(const TaskFolder&) const = default;
};

// A started task with a folder of its own: one entry per sub-repository of the task (below its
// worktree and below the project folder). A started task working in the folder of a project that
// is not a repository itself: one entry per sub-repository of the project (both folders below
// the project folder). Any other task: none.
std::vector<TaskFolder> task_folders(const Project& project, const Task& task);

}  // namespace kivo::core
