// Starting, waiting for and killing child processes with posix_spawn, and whole-output capture.
#include "kivo/core/exec/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "children_registry.hpp"
#include "kivo/base/closing.hpp"
#include "kivo/base/posix_io.hpp"
#include "kivo/core/exec/children.hpp"

extern char** environ;

namespace kivo::core {

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

namespace {

int exit_code_of(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 255;
}

// The inherited environment with the pairs applied (a pair replaces a variable of its name).
std::vector<std::string> child_environment(const EnvPairs& pairs) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    auto eq = entry.find('=');
    std::string_view name = entry.substr(0, eq);
    bool replaced = false;
    for (const auto& [n, v] : pairs) {
      if (n == name) {
        replaced = true;
        break;
      }
    }
    if (!replaced) env.emplace_back(entry);
  }
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    bool later = false;
    for (std::size_t j = i + 1; j < pairs.size(); ++j)
      later = later || pairs[j].first == pairs[i].first;
    if (!later) env.push_back(pairs[i].first + "=" + pairs[i].second);
  }
  return env;
}

struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
};

// A pipe whose both ends close on exec; the child's end is dup2'ed onto its stream.
bool make_pipe(UniqueFd& read_end, UniqueFd& write_end) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  read_end.reset(fds[0]);
  write_end.reset(fds[1]);
  return true;
}

}  // namespace

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(other.pid_),
      own_group_(other.own_group_),
      unknown_(other.unknown_),
      exit_code_(other.exit_code_),
      in_(std::move(other.in_)),
      out_(std::move(other.out_)),
      err_(std::move(other.err_)) {
  other.pid_ = -1;
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    reap_if_ended();
    pid_ = other.pid_;
    own_group_ = other.own_group_;
    unknown_ = other.unknown_;
    exit_code_ = other.exit_code_;
    in_ = std::move(other.in_);
    out_ = std::move(other.out_);
    err_ = std::move(other.err_);
    other.pid_ = -1;
  }
  return *this;
}

ChildProcess::~ChildProcess() { reap_if_ended(); }

void ChildProcess::reap_if_ended() {
  if (!signalable()) return;
  int status = 0;
  if (::waitpid(pid_, &status, WNOHANG) == pid_) forget_child(pid_);
}

void ChildProcess::reaped(int status) {
  exit_code_ = exit_code_of(status);
  forget_child(pid_);
}

Error ChildProcess::wait_failed(int code) {
  unknown_ = true;
  forget_child(pid_);
  return fail(base::system_error_text(code));
}

Result<int> ChildProcess::wait() {
  if (exit_code_) return *exit_code_;
  if (pid_ <= 0) return fail("no process to wait for");
  for (;;) {
    int status = 0;
    pid_t r = ::waitpid(pid_, &status, 0);
    if (r == pid_) {
      reaped(status);
      return *exit_code_;
    }
    if (r < 0 && errno == EINTR) continue;
    return wait_failed(errno);
  }
}

Result<std::optional<int>> ChildProcess::try_wait() {
  if (exit_code_) return std::optional<int>(*exit_code_);
  if (pid_ <= 0) return fail("no process to wait for");
  for (;;) {
    int status = 0;
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == 0) return std::optional<int>();
    if (r == pid_) {
      reaped(status);
      return std::optional<int>(*exit_code_);
    }
    if (r < 0 && errno == EINTR) continue;
    return wait_failed(errno);
  }
}

Result<std::optional<int>> ChildProcess::wait_until(
    std::chrono::steady_clock::time_point deadline) {
  using namespace std::chrono;
  if (exit_code_) return std::optional<int>(*exit_code_);
  if (pid_ <= 0) return fail("no process to wait for");
  // A pidfd becomes readable when the child ends; without one, poll the status now and then.
  UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0)));
  for (;;) {
    auto ended = try_wait();
    if (!ended.ok() || ended->has_value()) return ended;
    auto now = steady_clock::now();
    if (now >= deadline) return std::optional<int>();
    auto left = duration_cast<milliseconds>(deadline - now).count() + 1;
    if (pidfd) {
      pollfd p{pidfd.get(), POLLIN, 0};
      ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 1000)));
    } else {
      std::this_thread::sleep_for(milliseconds(std::min<long long>(left, 5)));
    }
  }
}

void ChildProcess::kill() {
  if (signalable()) ::kill(pid_, SIGKILL);
}

void ChildProcess::kill_group() {
  if (signalable()) ::kill(own_group_ ? -pid_ : pid_, SIGKILL);
}

Result<ChildProcess> start_process(const Command& command, StartFailure* failure) {
  auto failed = [&](int code, bool not_found) -> Result<ChildProcess> {
    if (failure) *failure = StartFailure{code, not_found};
    return fail(base::system_error_text(code));
  };
  if (command.program.empty()) return failed(ENOENT, true);
  // The system takes each of these as a C string: a NUL inside would cut it there, and the
  // child would get another argument, folder or program than the one asked for.
  auto holds_nul = [](const std::string& text) { return text.find('\0') != std::string::npos; };
  bool nul = holds_nul(command.program) || holds_nul(command.cwd);
  for (const auto& a : command.args) nul = nul || holds_nul(a);
  for (const auto& [name, value] : command.env) nul = nul || holds_nul(name) || holds_nul(value);
  if (nul) return failed(EINVAL, false);
  const bool ends_with_kivo = command.life == ChildLife::ends_with_kivo;
  if (ends_with_kivo && children_ending()) {
    if (failure) *failure = StartFailure{ECANCELED, false};
    return fail(std::string(base::closing_text));
  }

  ChildProcess child;
  UniqueFd child_in, child_out, child_err;
  if (command.stdin_mode == StdinMode::pipe && !make_pipe(child_in, child.in_))
    return failed(errno, false);
  if (command.stdout_mode == OutputMode::pipe && !make_pipe(child.out_, child_out))
    return failed(errno, false);
  if (command.stderr_mode == OutputMode::pipe && !make_pipe(child.err_, child_err))
    return failed(errno, false);

  SpawnSetup setup;
  auto* fa = &setup.actions;
  if (child_in)
    posix_spawn_file_actions_adddup2(fa, child_in.get(), 0);
  else
    posix_spawn_file_actions_addopen(fa, 0, "/dev/null", O_RDONLY, 0);
  auto output = [&](OutputMode mode, const UniqueFd& end, int target) {
    if (mode == OutputMode::pipe)
      posix_spawn_file_actions_adddup2(fa, end.get(), target);
    else if (mode == OutputMode::discard)
      posix_spawn_file_actions_addopen(fa, target, "/dev/null", O_WRONLY, 0);
  };
  output(command.stdout_mode, child_out, 1);
  output(command.stderr_mode, child_err, 2);
  // Nothing else of Kivo's leaks into the child, whatever another thread opened meanwhile.
  posix_spawn_file_actions_addclosefrom_np(fa, 3);
  if (!command.cwd.empty()) posix_spawn_file_actions_addchdir_np(fa, command.cwd.c_str());

  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&setup.attr, &none);
  posix_spawnattr_setsigdefault(&setup.attr, &all);
  const bool own_group = ends_with_kivo || command.group == ProcessGroup::own;
  if (own_group) {
    flags |= POSIX_SPAWN_SETPGROUP;
    posix_spawnattr_setpgroup(&setup.attr, 0);
  }
  posix_spawnattr_setflags(&setup.attr, flags);

  std::vector<std::string> argv_text;
  argv_text.reserve(command.args.size() + 1);
  argv_text.push_back(command.program);
  argv_text.insert(argv_text.end(), command.args.begin(), command.args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  auto env_text = child_environment(command.env);
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  int rc =
      command.program.find('/') == std::string::npos
          ? ::posix_spawnp(&pid, command.program.c_str(), fa, &setup.attr, argv.data(), envp.data())
          : ::posix_spawn(&pid, command.program.c_str(), fa, &setup.attr, argv.data(), envp.data());
  if (rc != 0) {
    bool not_found = rc == ENOENT;
    if (!command.cwd.empty()) {
      // The working folder, not the program, may be what is missing.
      struct stat st {};
      int folder_error = ::stat(command.cwd.c_str(), &st) != 0 ? errno
                         : S_ISDIR(st.st_mode)                 ? 0
                                                               : ENOTDIR;
      if (folder_error != 0) {
        if (failure) *failure = StartFailure{folder_error, false};
        return fail(fmt::format("{}: {}", command.cwd, base::system_error_text(folder_error)));
      }
    }
    return failed(rc, not_found);
  }
  child.pid_ = pid;
  child.own_group_ = own_group;
  // The exit began between the check above and now: the child goes with the others.
  if (ends_with_kivo && !register_child(pid)) child.kill_group();
  return child;
}

Result<CapturedOutput> run_captured(const Command& command, StartFailure* failure) {
  Command piped = command;
  piped.stdin_mode = StdinMode::closed;
  piped.stdout_mode = OutputMode::pipe;
  piped.stderr_mode = OutputMode::pipe;
  const bool stoppable = command.stop.stop_possible();
  if (stoppable || command.deadline) piped.group = ProcessGroup::own;
  // A stop wakes the poll below through this pipe; the child's group is killed from here, on
  // the thread that also reaps it.
  UniqueFd wake_read, wake_write;
  if (stoppable) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return fail(base::system_error_text(errno));
    wake_read.reset(ends[0]);
    wake_write.reset(ends[1]);
  }
  if (command.stop.stop_requested()) return fail(std::string(base::closing_text));
  auto started = start_process(piped, failure);
  if (!started) return std::move(started).take_error();
  ChildProcess child = std::move(started).value();
  std::optional<std::stop_callback<std::function<void()>>> on_stop;
  if (stoppable) {
    on_stop.emplace(command.stop, std::function<void()>([fd = wake_write.get()] {
                      const char byte = 1;
                      (void)!::write(fd, &byte, 1);
                    }));
  }
  bool stopped = false;
  bool late = false;
  CapturedOutput captured;
  UniqueFd out = std::move(child.stdout_pipe());
  UniqueFd err = std::move(child.stderr_pipe());
  char buf[65536];
  while (out || err) {
    pollfd fds[3];
    nfds_t n = 0;
    int idx_out = -1, idx_err = -1, idx_wake = -1;
    if (out) {
      idx_out = static_cast<int>(n);
      fds[n++] = {out.get(), POLLIN, 0};
    }
    if (err) {
      idx_err = static_cast<int>(n);
      fds[n++] = {err.get(), POLLIN, 0};
    }
    if (wake_read && !stopped) {
      idx_wake = static_cast<int>(n);
      fds[n++] = {wake_read.get(), POLLIN, 0};
    }
    int timeout = -1;
    if (command.deadline && !late) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(
          *command.deadline - std::chrono::steady_clock::now());
      timeout = static_cast<int>(std::max<std::int64_t>(0, left.count()));
    }
    int r = ::poll(fds, n, timeout);
    if (r < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (r == 0 && timeout >= 0) {
      // Too late: the group dies, and the loop drains what its pipes still hold.
      late = true;
      child.kill_group();
      continue;
    }
    if (idx_wake >= 0 && (fds[idx_wake].revents & POLLIN)) {
      // The group dies, so every end of the pipes closes and the loop drains to its end.
      stopped = true;
      child.kill_group();
    }
    auto drain = [&](int idx, UniqueFd& fd, std::string& into) {
      if (idx < 0 || !(fds[idx].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL))) return;
      ssize_t got = ::read(fd.get(), buf, sizeof buf);
      if (got > 0)
        into.append(buf, static_cast<std::size_t>(got));
      else if (got == 0 || errno != EINTR)
        fd.reset();
    };
    drain(idx_out, out, captured.out);
    drain(idx_err, err, captured.err);
  }
  on_stop.reset();
  if (late) {
    (void)child.wait();
    return fail(fmt::format("{} did not answer in time", command.program));
  }
  auto code = child.wait();
  // Stopped, or killed by the exit: the run was cut short, its output means nothing.
  if (stopped || children_ending()) return fail(std::string(base::closing_text));
  if (!code) return std::move(code).take_error();
  captured.exit_code = *code;
  return captured;
}

std::string read_to_end(int fd) {
  std::string data;
  char buf[65536];
  for (;;) {
    ssize_t got = ::read(fd, buf, sizeof buf);
    if (got > 0) {
      data.append(buf, static_cast<std::size_t>(got));
    } else if (got < 0 && errno == EINTR) {
      continue;
    } else {
      return data;
    }
  }
}

std::optional<std::vector<std::string>> process_arguments(int pid) {
  UniqueFd fd(::open(("/proc/" + std::to_string(pid) + "/cmdline").c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  const std::string text = read_to_end(fd.get());
  if (text.empty()) return std::nullopt;  // a zombie, or a kernel thread
  std::vector<std::string> args;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\0', at);
    if (end == std::string::npos) end = text.size();
    args.emplace_back(text, at, end - at);
    at = end + 1;
  }
  return args;
}

}  // namespace kivo::core
