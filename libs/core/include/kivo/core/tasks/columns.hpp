// A task's place on its board as the "task-column" event tells it, the column a started task
// enters, a board's column ids, and the clock of every stored time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kivo/core/board/records.hpp"
#include "kivo/core/board/state_json.hpp"
#include "kivo/core/board/unix_now.hpp"

namespace kivo::core {

// The payload of the "task-column" event.
struct TaskColumn {
  std::string task_id;
  std::string column;
  std::uint64_t column_since = 0;
  bool pinned = false;

  bool operator==(const TaskColumn&) const = default;
};

// The task's id, column, column_since and pinned.
TaskColumn task_column_payload(const Task& task);

// The payload as its JSON object, keys in the order task_id, column, column_since, pinned.
Json task_column_json(const TaskColumn& payload);

// The id of the first column whose rule is working, else of the first column; empty for a board
// without columns.
std::string start_column(const std::vector<Column>& columns);

// The id of each column, in board order: what the column editor compares the new board with.
std::vector<std::string> collect_column_ids(const std::vector<Column>& columns);

}  // namespace kivo::core
