// Terminal sessions: one program in a pseudo terminal with its reader and waiter threads, the
// registry of open sessions by terminal id, the ids closed before they opened, and the
// operations of the terminal commands on them.
//
// A session ends in one of these ways, each leading to the same end:
//   - its program exits by itself;
//   - close_session (pty_kill, kill_all_sessions, an early close found at registration) marks
//     its flow closed, wakes whatever is parked on it and kills every process of the program's
//     session.
// Then the waiter reaps the program, closes the flow, wakes the reader, removes the session from
// the registry (only while the entry is still this session) and calls on_exit once. The reader
// ends on its own at the end of the output (EIO on the master), or, once woken, after draining
// what is still readable. Neither thread is joined and neither waits for the other, so the last
// chunks may reach on_output after on_exit. close_session never waits on a thread.
//
// Lock order: the registry lock before the early-closed lock and before a session's flow lock.
// A session's writer lock is never taken under the registry lock.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "kivo/base/result.hpp"
#include "kivo/core/exec/agent_launch.hpp"
#include "kivo/core/exec/process.hpp"
#include "kivo/pty/flow_control.hpp"
#include "kivo/pty/threads.hpp"

namespace kivo::pty {

// The size of one read of a program's output, and so the largest chunk.
inline constexpr std::size_t read_chunk_bytes = 32'768;
// Above this many remembered early closes the set is emptied before the next one is added.
inline constexpr std::size_t early_closed_limit = 512;

// Gives a delivered chunk's bytes back to the output window: the chunk went towards the page but
// never reached it (its connection closed first). Called at most once, from any thread.
using GiveBack = std::function<void()>;
// Called by the reader with every chunk of output, counted against the window first; answers
// whether the chunk went to the page. One that went nowhere (false) no longer counts, and one
// that went but never arrives is given back through the GiveBack, so a page that reconnects
// finds the window open.
using OutputHook = std::function<bool(std::string_view chunk, GiveBack lost)>;
// Called once by the waiter after the session was removed: the exit code (128 + the signal for
// a program ended by one), none when waiting for the program failed.
using ExitHook = std::function<void(std::optional<std::uint32_t> code)>;
// Wakes whatever is parked on a session's descriptors: a pipe whose read end becomes readable
// for good once fired.
class WakePipe {
 public:
  static Result<std::shared_ptr<WakePipe>> make();
  void fire();  // idempotent, never blocks
  bool fired() const { return fired_.load(std::memory_order_acquire); }
  int fd() const { return read_end_.get(); }

 private:
  core::UniqueFd read_end_, write_end_;
  std::atomic<bool> fired_{false};
};

// The program's input: a handle on the master side of the pseudo terminal, under its own lock.
class InputWriter {
 public:
  InputWriter(core::UniqueFd fd, std::shared_ptr<WakePipe> wake)
      : fd_(std::move(fd)), wake_(std::move(wake)) {}
  // Writes every byte, waiting for room while the program does not read; a close of the session
  // ends the wait with an error.
  Status write_all(std::string_view bytes);
  // Writes what the program takes now from the front of `bytes`, never waiting: the count
  // written, 0 while it takes nothing or while another write holds the writer. A closed
  // session or an I/O error answers its text.
  Result<std::size_t> write_now(std::string_view bytes);

 private:
  std::mutex mutex_;
  core::UniqueFd fd_;
  std::shared_ptr<WakePipe> wake_;
};

// The program started in the pseudo terminal: the leader of its own session and process group.
// Killing reaches every process of that session (a shell's background jobs sit in process groups
// of their own) while the program has not been reaped; after its reap, or a failed wait, it is
// never signalled again.
class ChildProgram {
 public:
  explicit ChildProgram(pid_t pid) : pid_(pid) {}
  ~ChildProgram();
  ChildProgram(const ChildProgram&) = delete;
  ChildProgram& operator=(const ChildProgram&) = delete;

  pid_t pid() const { return pid_; }
  // SIGKILL to the program's process group and to every other process of its session.
  void kill();
  // kill() of many programs at once, with one look at /proc for all: every program's process
  // group first, then the other processes of each one's session. None of them is reaped
  // meanwhile.
  static void kill_all(const std::vector<ChildProgram*>& programs);
  // Blocks until the program ends and reaps it: its exit code, none when the wait failed.
  std::optional<std::uint32_t> wait();

 private:
  const pid_t pid_;
  std::mutex mutex_;
  bool gone_ = false;  // reaped, or a wait failed: the id may name another process by now
};

class SessionRegistry;

// One open terminal. Fields in this order: master (resizing), writer, killer, flow.
class TerminalSession {
 public:
  TerminalSession(std::string id, core::UniqueFd master, std::shared_ptr<InputWriter> writer,
                  std::shared_ptr<ChildProgram> killer, std::shared_ptr<FlowControl> flow,
                  std::shared_ptr<WakePipe> wake)
      : id_(std::move(id)),
        master_(std::move(master)),
        writer_(std::move(writer)),
        killer_(std::move(killer)),
        flow_(std::move(flow)),
        wake_(std::move(wake)) {}

  const std::string& id() const { return id_; }
  pid_t pid() const { return killer_->pid(); }
  FlowControl& flow() { return *flow_; }
  std::shared_ptr<InputWriter> writer() const { return writer_; }
  // The pseudo terminal's size in cells, each raised to at least 2 (pixel sizes 0).
  Status resize(std::uint16_t cols, std::uint16_t rows);

 private:
  friend void close_session(TerminalSession& session);
  friend void kill_all_sessions(SessionRegistry& registry);
  std::string id_;
  core::UniqueFd master_;
  std::shared_ptr<InputWriter> writer_;
  std::shared_ptr<ChildProgram> killer_;
  std::shared_ptr<FlowControl> flow_;
  std::shared_ptr<WakePipe> wake_;
};

// The open sessions by terminal id, under one lock; also counts the sessions' running threads so
// that shutdown can wait for them.
class SessionRegistry {
 public:
  explicit SessionRegistry(ThreadStarter start_thread = start_named_thread)
      : start_thread(std::move(start_thread)) {}

  std::mutex mutex;  // the registry lock
  std::map<std::string, std::shared_ptr<TerminalSession>, std::less<>> sessions;
  const ThreadStarter start_thread;

  // Waits until no session is registered and no reader or waiter runs; false after `limit`.
  bool wait_until_idle(std::chrono::milliseconds limit);

  // Kept by every reader and waiter from before its start until its end.
  class ThreadTicket {
   public:
    explicit ThreadTicket(std::shared_ptr<SessionRegistry> registry);
    ~ThreadTicket();
    ThreadTicket(const ThreadTicket&) = delete;
    ThreadTicket& operator=(const ThreadTicket&) = delete;

   private:
    std::shared_ptr<SessionRegistry> registry_;
  };

 private:
  std::mutex threads_mutex_;
  std::condition_variable threads_changed_;
  int running_threads_ = 0;
};

// Terminal ids that pty_kill named while no session of that id was registered.
struct EarlyClosed {
  std::mutex mutex;
  std::set<std::string, std::less<>> ids;
};

// "terminal {} is not open"
std::string terminal_not_open_error(std::string_view id);

// With the registry lock held: the session under the id, or null.
std::shared_ptr<TerminalSession> find_session(const SessionRegistry& registry, std::string_view id);

// The checks that come first when a terminal opens: "terminal {} is already open" while a
// session of the id is registered; "terminal {} was closed before it started" when pty_kill
// named the id first (the id is forgotten, so this answers once).
Status check_terminal_can_open(SessionRegistry& registry, EarlyClosed& early_closed,
                               std::string_view id);

// Opens a pseudo terminal of rows × cols (each at least 2), starts the launch in it, registers
// the session and starts its reader "pty-read-<id>" and waiter "pty-wait-<id>". Fails with
// the texts of check_terminal_can_open, "could not open a pseudo terminal", "could not start
// <program>", or the system's text when a handle or a thread cannot be had; a failed spawn
// leaves no session, no thread and no program running.
Status spawn_pty_session(std::shared_ptr<SessionRegistry> registry,
                         std::shared_ptr<EarlyClosed> early_closed, std::string id,
                         const core::AgentLaunch& launch, std::uint16_t cols, std::uint16_t rows,
                         OutputHook on_output, ExitHook on_exit);

// Finds the session under the registry lock, then writes every byte under the writer's own lock
// with the registry lock released. "terminal {} is not open" without a session; an I/O error
// answers its text.
Status write_to_session(SessionRegistry& registry, std::string_view id, std::string_view bytes);
// The same without waiting (InputWriter::write_now): the count the program took now.
Result<std::size_t> write_now_to_session(SessionRegistry& registry, std::string_view id,
                                         std::string_view bytes);

// Under the registry lock: resizes the session's pseudo terminal (each count at least 2).
Status resize_session(SessionRegistry& registry, std::string_view id, std::uint16_t cols,
                      std::uint16_t rows);

// pty_shown: lowers the session's unacknowledged count; an id without a session is ignored.
void acknowledge_output(SessionRegistry& registry, std::string_view id, std::uint64_t bytes);

// pty_kill: closes the session of the id, or remembers the id as closed before it started
// (emptying the set first when it holds more than early_closed_limit ids).
void kill_terminal(SessionRegistry& registry, EarlyClosed& early_closed, std::string_view id);

// Marks the flow closed, wakes the reader and any writer, and kills the program (a failed kill
// is ignored). The session stays registered until its waiter removes it.
void close_session(TerminalSession& session);

// close_session on every registered session, under the registry lock: every flow closed and
// every program's process group killed first, then the rest of each session from one look at
// /proc, so that many terminals end together.
void kill_all_sessions(SessionRegistry& registry);

}  // namespace kivo::pty
