// The board as one bus pass sees it (tasks, links, the pause flag, the handles), and the
// look-ups of linked agents, links and names made over it.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/app.hpp"
#include "kivo/core/board/records.hpp"

namespace kivo::desktop {

// The published copy of the board (taken under its lock alone, shared with every other reader)
// and its link handles; the members below read them.
struct BusSnapshot {
  BusSnapshot(std::shared_ptr<const core::AppState> board_copy,
              std::shared_ptr<const LinkHandles> board_handles)
      : board(std::move(board_copy)), derived(std::move(board_handles)) {}

  std::shared_ptr<const core::AppState> board;
  std::shared_ptr<const LinkHandles> derived;
  const std::vector<core::Task>& tasks = board->tasks;
  const std::vector<core::Link>& links = board->links;
  bool links_paused = board->links_paused;
  const std::map<std::string, std::string>& handles = derived->by_task;  // task id → handle
};

// The board as published, and its handles.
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
