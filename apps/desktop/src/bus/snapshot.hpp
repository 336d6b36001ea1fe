// The board as one bus pass sees it (tasks, links, the pause flag, the handles), and the
// look-ups of linked agents, links and names made over it.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.hpp"
#include "kivo/core/board/records.hpp"

namespace kivo::desktop {

struct BusSnapshot {
  std::vector<core::Task> tasks;
  std::vector<core::Link> links;
  bool links_paused = false;
  std::map<std::string, std::string> handles;  // task id → link handle
};

// Copies the board under its lock (taken alone), then makes the handles.
BusSnapshot take_bus_snapshot(App& app);

// The task's handle, empty when it has none.
std::string handle_of(const BusSnapshot& snapshot, std::string_view task_id);
const core::Task* find_snapshot_task(const BusSnapshot& snapshot, std::string_view task_id);

// The tasks that task `from` links to, in link order; a link to a task that is gone adds nothing.
std::vector<const core::Task*> linked_tasks(const BusSnapshot& snapshot, std::string_view from);

// "none (the user links agents on the Kivo canvas)" for no agent, else "@a, @b".
std::string linked_names_text(const std::vector<const core::Task*>& linked,
                              const BusSnapshot& snapshot);

// The first linked agent whose handle is `name` byte for byte.
const core::Task* find_linked_by_handle(const std::vector<const core::Task*>& linked,
                                        const BusSnapshot& snapshot, std::string_view name);

// The first link from `from` to `to`.
std::optional<core::Link> find_link(const std::vector<core::Link>& links, std::string_view from,
                                    std::string_view to);

}  // namespace kivo::desktop
