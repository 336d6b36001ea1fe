// Child processes started with posix_spawn (never through a shell): pipes, process groups,
// waiting with or without a deadline, killing, and a whole-output capture.
#pragma once

#include <chrono>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kivo/base/posix_io.hpp"
#include "kivo/base/result.hpp"

namespace kivo::core {

// An owned file descriptor, closed when dropped.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

// Environment pairs (name, value), in the order they are applied.
using EnvPairs = std::vector<std::pair<std::string, std::string>>;

enum class StdinMode { closed, pipe };             // closed: empty and at its end (/dev/null)
enum class OutputMode { pipe, discard, inherit };  // discard: /dev/null
enum class ProcessGroup { inherit, own };          // own: the child leads a new process group
// How the child ends: with Kivo (end_all_children, children.hpp: it then always leads a process
// group of its own); at exit by its owner's own stop, which gives it time to end what it started
// (the git helpers); or never by Kivo (a program the user opened, which outlives it).
enum class ChildLife { ends_with_kivo, ended_by_owner, outlives_kivo };

// A process command: what to start and how. The program is looked up on Kivo's own PATH when
// it holds no "/".
struct Command {
  std::string program;
  std::vector<std::string> args;  // without the program itself
  std::string cwd;                // empty: Kivo's own working folder
  EnvPairs env;                   // added to the inherited environment, replacing same names
  StdinMode stdin_mode = StdinMode::closed;
  OutputMode stdout_mode = OutputMode::pipe;
  OutputMode stderr_mode = OutputMode::pipe;
  ProcessGroup group = ProcessGroup::inherit;
  // A run_captured run ends early when this is stopped: the child then leads a process group of
  // its own, which is killed, and the run answers closing_text.
  std::stop_token stop;
  // A run_captured run not ended by then has its process group killed and answers
  // "<program> did not answer in time".
  std::optional<std::chrono::steady_clock::time_point> deadline;
  ChildLife life = ChildLife::ends_with_kivo;
};

// Why a start failed, for callers that tell a missing program from other failures.
struct StartFailure {
  int code = 0;            // errno
  bool not_found = false;  // the program itself was not found
};

// A started child. Ends in one of these ways: it exits by itself and is reaped by wait(),
// try_wait() or wait_until(); or it is killed (kill(), kill_group()) and then reaped the same way.
// A wait that fails (the child was reaped elsewhere) leaves it unknown: its id may already name
// another process, so it is never signalled again.
// Dropping an unreaped child reaps it only if it has already ended (no blocking).
class ChildProcess {
 public:
  ChildProcess() = default;
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  int pid() const { return pid_; }

  // The parent's ends of the pipes asked for in the Command (invalid when not piped).
  UniqueFd& stdin_pipe() { return in_; }
  UniqueFd& stdout_pipe() { return out_; }
  UniqueFd& stderr_pipe() { return err_; }

  // Blocks until the child ends; answers its exit code (128 + signal when killed by one).
  Result<int> wait();
  // The exit code when the child has ended, none while it runs.
  Result<std::optional<int>> try_wait();
  // Waits until the child ends or the deadline passes; none at the deadline.
  Result<std::optional<int>> wait_until(std::chrono::steady_clock::time_point deadline);

  // SIGKILL to the child alone. Does nothing once it was reaped or a wait failed.
  void kill();
  // SIGKILL to the child's whole process group (only when started with ProcessGroup::own;
  // otherwise the same as kill()). Does nothing once it was reaped or a wait failed.
  void kill_group();

 private:
  friend Result<ChildProcess> start_process(const Command& command, StartFailure* failure);
  bool signalable() const { return pid_ > 0 && !exit_code_ && !unknown_; }
  Error wait_failed(int code);
  void reaped(int status);
  void reap_if_ended();

  int pid_ = -1;
  bool own_group_ = false;
  bool unknown_ = false;  // a wait failed: the id is no longer known to be this child's
  std::optional<int> exit_code_;
  UniqueFd in_, out_, err_;
};

// Starts the command. A failed start answers the system's error text (closing_text for a child
// that ends with Kivo once the exit has begun); `failure`, when given, receives its errno and
// whether the program was not found. A program, folder, argument or
// environment pair holding a NUL character is refused (EINVAL) instead of cut there.
Result<ChildProcess> start_process(const Command& command, StartFailure* failure = nullptr);

// What a finished program left: its exit code and everything it wrote.
struct CapturedOutput {
  int exit_code = 0;
  std::string out;
  std::string err;
};

// Starts the command with standard input empty and closed and both outputs piped (its stream
// modes are overridden), reads both streams at the same time until they close, and waits for
// the end. A stop of command.stop, or the exit (end_all_children), kills the child's group and
// fails with closing_text; so does command.deadline, with "<program> did not answer in time".
Result<CapturedOutput> run_captured(const Command& command, StartFailure* failure = nullptr);

// Reads the descriptor to its end; a read error ends the stream early, keeping what was read.
std::string read_to_end(int fd);

// The arguments a running process was started with, its program first (/proc/<pid>/cmdline):
// what it runs now once it has replaced itself (exec). None when they cannot be read, as for a
// process that has ended.
std::optional<std::vector<std::string>> process_arguments(int pid);

}  // namespace kivo::core
