// The task-column payload, the start column and the column ids of a board.
#include "kivo/core/tasks/columns.hpp"

namespace kivo::core {

TaskColumn task_column_payload(const Task& task) {
  return {task.id, task.column, task.column_since, task.pinned};
}

Json task_column_json(const TaskColumn& payload) {
  Json out = Json::object();
  out["task_id"] = payload.task_id;
  out["column"] = payload.column;
  out["column_since"] = payload.column_since;
  out["pinned"] = payload.pinned;
  return out;
}

std::string start_column(const std::vector<Column>& columns) {
  for (const Column& c : columns)
    if (c.rule == ColumnRule::working) return c.id;
  return columns.empty() ? std::string() : columns.front().id;
}

std::vector<std::string> collect_column_ids(const std::vector<Column>& columns) {
  std::vector<std::string> ids;
  ids.reserve(columns.size());
  for (const Column& c : columns) ids.push_back(c.id);
  return ids;
}

}  // namespace kivo::core
