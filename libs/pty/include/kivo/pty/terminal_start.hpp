// start_terminal_session: the entry of every command that opens a terminal — the task records
// kept beside a task's agent terminal, the spawn, where the output and the end go, and the undo
// of a failed start. The output channel, the event sink and the task records are the caller's.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "kivo/base/result.hpp"
#include "kivo/core/exec/agent_launch.hpp"
#include "kivo/pty/session.hpp"

namespace kivo::pty {

// The page's stream for one terminal's output.
class OutputChannel {
 public:
  virtual ~OutputChannel() = default;
  // One raw byte message, in order: true when it went towards the page, false when it went
  // nowhere (the page has no connection now). `lost` is called when it went but never arrived.
  virtual bool send_bytes(std::string_view bytes, GiveBack lost) = 0;
};

// Events to every page.
class EventSink {
 public:
  virtual ~EventSink() = default;
  // "pty-exit" {id, code}: code null when waiting for the program failed.
  virtual void pty_exit(std::string_view id, std::optional<std::uint32_t> code) = 0;
};

// What a task's agent terminal keeps beside its session (its activity, screen and entry in the
// task-terminal map), kept by their owner. Called from the starting thread (register, undo),
// the reader (on_output) and the waiter (on_exit).
class TaskTerminalRecords {
 public:
  virtual ~TaskTerminalRecords() = default;
  // Before the spawn, once the terminal's id is known to be free.
  virtual void register_records() = 0;
  // After a failed spawn: undoes register_records where its records are still this start's.
  virtual void undo_registration() = 0;
  // Every chunk of output, once it went to the page.
  virtual void on_output(std::string_view chunk) = 0;
  // The program ended, after pty-exit was sent.
  virtual void on_exit() = 0;
};

// Opens terminal `id`: with task records, the id's checks come first (so a refused open leaves
// the records of a live terminal alone), then the records are registered; the spawn follows.
// Each chunk of output goes to `output` (a chunk that reaches no page does not count against
// the output window), then to the task records; the end sends pty-exit, then
// the task records' clean-up. A failed spawn undoes the registration and answers the spawn's
// text.
Status start_terminal_session(std::shared_ptr<SessionRegistry> registry,
                              std::shared_ptr<EarlyClosed> early_closed,
                              std::shared_ptr<EventSink> events, std::string id,
                              const core::AgentLaunch& launch, std::uint16_t cols,
                              std::uint16_t rows, std::shared_ptr<OutputChannel> output,
                              std::shared_ptr<TaskTerminalRecords> task = nullptr);

}  // namespace kivo::pty
