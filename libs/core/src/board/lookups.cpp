// The shared lookups of a task and its project by the task's id, and the WSL distributions of the
// projects.
#include "kivo/core/board/lookups.hpp"

#include <set>

namespace kivo::core {

const Project* find_project(const AppState& state, std::string_view project_id) {
  for (const auto& p : state.projects) {
    if (p.id == project_id) return &p;
  }
  return nullptr;
}

Project* find_project(AppState& state, std::string_view project_id) {
  return const_cast<Project*>(find_project(std::as_const(state), project_id));
}

const Task* find_task(const AppState& state, std::string_view task_id) {
  for (const auto& t : state.tasks) {
    if (t.id == task_id) return &t;
  }
  return nullptr;
}

Task* find_task(AppState& state, std::string_view task_id) {
  return const_cast<Task*>(find_task(std::as_const(state), task_id));
}

Result<TaskAndProject> find_task_and_project(const AppState& state, std::string_view task_id) {
  const Task* task = find_task(state, task_id);
  if (!task) return fail(std::string(task_not_found_text));
  const Project* project = find_project(state, task->project_id);
  if (!project) return fail(std::string(project_not_found_text));
  return TaskAndProject{*project, *task};
}

Result<TaskAndProject> require_started_task(const AppState& state, std::string_view task_id) {
  auto found = find_task_and_project(state, task_id);
  if (!found) return found;
  if (found->task.draft) return fail(std::string(task_not_started_text));
  return found;
}

std::vector<std::string> project_distros(const AppState& state) {
  std::set<std::string> names;
  for (const auto& project : state.projects)
    if (project.location.kind == LocationKind::wsl) names.insert(project.location.distro);
  return {names.begin(), names.end()};
}

std::vector<Task> clone_task_records_iter(const std::vector<Task>& tasks,
                                          std::string_view project_id) {
  std::vector<Task> out;
  for (const Task& t : tasks) {
    if (t.project_id == project_id) out.push_back(t);
  }
  return out;
}

}  // namespace kivo::core
