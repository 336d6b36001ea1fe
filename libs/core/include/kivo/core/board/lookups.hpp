// The lookups that commands share: a task and its project by the task's id, with the same three
// error texts everywhere, and the walk over a project's tasks. Pure functions over a board the
// caller holds under its lock; they answer copies.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "kivo/base/result.hpp"
#include "kivo/core/board/records.hpp"

namespace kivo::core {

inline constexpr std::string_view task_not_found_text = "tarefa não encontrada";
inline constexpr std::string_view project_not_found_text = "projeto não encontrado";
inline constexpr std::string_view task_not_started_text = "tarefa ainda não começou";

// Copies of a task and its project.
struct TaskAndProject {
  Project project;
  Task task;
};

// The first task whose id matches and the first project of its project_id, as copies;
// "tarefa não encontrada" or "projeto não encontrado".
Result<TaskAndProject> find_task_and_project(const AppState& state, std::string_view task_id);

// find_task_and_project, then "tarefa ainda não começou" for a draft (the started flag plays no
// part: a task counts as started once it is no longer a draft).
Result<TaskAndProject> require_started_task(const AppState& state, std::string_view task_id);

// The first project with this id, or none.
const Project* find_project(const AppState& state, std::string_view project_id);
Project* find_project(AppState& state, std::string_view project_id);
// The first task with this id, or none.
const Task* find_task(const AppState& state, std::string_view task_id);
Task* find_task(AppState& state, std::string_view task_id);

// One sub-repository of a task as the git commands use it.
struct TaskRepo {
  std::string dir;          // the sub-repository's folder name
  std::string folder;       // its folder for this task, a path in the project's location
  std::string base_branch;  // its base branch

  bool operator==(const TaskRepo&) const = default;
};

// The distributions of the board's WSL projects, in byte order, each once.
std::vector<std::string> project_distros(const AppState& state);

// Copies of the tasks of one project, in list order.
std::vector<Task> clone_task_records_iter(const std::vector<Task>& tasks,
                                          std::string_view project_id);

}  // namespace kivo::core
