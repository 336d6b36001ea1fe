// The pass snapshot of the board and the look-ups over it.
#include "snapshot.hpp"

namespace kivo::desktop {

BusSnapshot take_bus_snapshot(App& app) {
  auto board = app.board.published();
  auto handles = app.handles_cache.of(board);
  return BusSnapshot(std::move(board), std::move(handles));
}

std::string handle_of(const BusSnapshot& snapshot, std::string_view task_id) {
  auto it = snapshot.handles.find(std::string(task_id));
  return it == snapshot.handles.end() ? std::string() : it->second;
}

const core::Task* find_snapshot_task(const BusSnapshot& snapshot, std::string_view task_id) {
  for (const auto& task : snapshot.tasks)
    if (task.id == task_id) return &task;
  return nullptr;
}

std::vector<const core::Task*> linked_tasks(const BusSnapshot& snapshot, std::string_view from) {
  std::vector<const core::Task*> linked;
  for (const auto& link : snapshot.links) {
    if (link.from != from) continue;
    if (const core::Task* to = find_snapshot_task(snapshot, link.to)) linked.push_back(to);
  }
  return linked;
}

std::string linked_names_text(const std::vector<const core::Task*>& linked,
                              const BusSnapshot& snapshot) {
  if (linked.empty()) return "none (the user links agents on the Kivo canvas)";
  std::string text;
  for (const core::Task* task : linked) {
    if (!text.empty()) text += ", ";
    text += "@" + handle_of(snapshot, task->id);
  }
  return text;
}

const core::Task* find_linked_by_handle(const std::vector<const core::Task*>& linked,
                                        const BusSnapshot& snapshot, std::string_view name) {
  for (const core::Task* task : linked) {
    auto it = snapshot.handles.find(task->id);
    if (it != snapshot.handles.end() && it->second == name) return task;
  }
  return nullptr;
}

std::optional<core::Link> find_link(const std::vector<core::Link>& links, std::string_view from,
                                    std::string_view to) {
  for (const auto& link : links)
    if (link.from == from && link.to == to) return link;
  return std::nullopt;
}

}  // namespace kivo::desktop
