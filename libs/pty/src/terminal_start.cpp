// start_terminal_session: checks, task records, spawn, and the undo of a failed start.
#include "kivo/pty/terminal_start.hpp"

namespace kivo::pty {

Status start_terminal_session(std::shared_ptr<SessionRegistry> registry,
                              std::shared_ptr<EarlyClosed> early_closed,
                              std::shared_ptr<EventSink> events, std::string id,
                              const core::AgentLaunch& launch, std::uint16_t cols,
                              std::uint16_t rows, std::shared_ptr<OutputChannel> output,
                              std::shared_ptr<TaskTerminalRecords> task) {
  if (task) {
    if (auto free = check_terminal_can_open(*registry, *early_closed, id); !free) return free;
    task->register_records();
  }
  // The page first: the task's records never hold its output back.
  auto on_output = [task, output](std::string_view chunk, GiveBack lost) {
    const bool sent = output && output->send_bytes(chunk, std::move(lost));
    if (task) task->on_output(chunk);
    return sent;
  };
  auto on_exit = [events, id, task](std::optional<std::uint32_t> code) {
    if (events) events->pty_exit(id, code);
    if (task) task->on_exit();
  };
  auto started = spawn_pty_session(std::move(registry), std::move(early_closed), id, launch, cols,
                                   rows, std::move(on_output), std::move(on_exit));
  if (!started && task) task->undo_registration();
  return started;
}

}  // namespace kivo::pty
