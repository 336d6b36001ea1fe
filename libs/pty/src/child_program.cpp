// The program of a terminal: killing every process of its session, waiting for its end and
// reaping it without ever signalling an id that may have been reused.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <map>
#include <string_view>
#include <vector>

#include "kivo/pty/session.hpp"

namespace kivo::pty {

namespace {

// The session id in /proc/<pid>/stat: "<pid> (<name>) <state> <ppid> <pgrp> <session> …", the
// name possibly holding blanks and ")".
std::optional<pid_t> session_of(const char* pid_text) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%s/stat", pid_text);
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char buf[512];
  const ssize_t got = ::read(fd, buf, sizeof buf);
  ::close(fd);
  if (got <= 0) return std::nullopt;
  std::string_view stat(buf, static_cast<std::size_t>(got));
  const auto close = stat.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view rest = stat.substr(close + 1);
  // Skip state, ppid and pgrp.
  for (int field = 0; field < 4; ++field) {
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    if (field == 3) break;
    const auto blank = rest.find(' ');
    if (blank == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(blank);
  }
  pid_t session = 0;
  if (std::from_chars(rest.data(), rest.data() + rest.size(), session).ec != std::errc())
    return std::nullopt;
  return session;
}

// Calls `each` with every process id in /proc and its session id.
template <class Each>
void for_each_process(Each each) {
  DIR* proc = ::opendir("/proc");
  if (!proc) return;
  while (dirent* entry = ::readdir(proc)) {
    const char* name = entry->d_name;
    if (name[0] < '0' || name[0] > '9') continue;
    const auto session = session_of(name);
    if (!session) continue;
    pid_t pid = 0;
    std::from_chars(name, name + std::strlen(name), pid);
    if (pid > 0) each(pid, *session);
  }
  ::closedir(proc);
}

// Every process whose session is `session` (its leader included).
std::vector<pid_t> session_members(pid_t session) {
  std::vector<pid_t> members;
  for_each_process([&](pid_t pid, pid_t of) {
    if (of == session) members.push_back(pid);
  });
  return members;
}

std::uint32_t exit_code_of(int status) {
  if (WIFEXITED(status)) return static_cast<std::uint32_t>(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return 128u + static_cast<std::uint32_t>(WTERMSIG(status));
  return 255;
}

}  // namespace

ChildProgram::~ChildProgram() {
  // Every owner waits before letting go; this only catches a path that did not.
  if (!gone_) {
    kill();
    (void)wait();
  }
}

void ChildProgram::kill() {
  std::lock_guard lock(mutex_);
  // Until the reap the program's id is held (as a zombie at worst), and with it the ids of its
  // process group and session: no other process can have them.
  if (gone_) return;
  ::kill(-pid_, SIGKILL);
  for (pid_t member : session_members(pid_))
    if (member != pid_) ::kill(member, SIGKILL);
}

void ChildProgram::kill_all(const std::vector<ChildProgram*>& programs) {
  // Each program's lock is held from its group's kill to its session's, so that its waiter
  // cannot reap it in between (its id, and with it the session's, stays taken). Only this takes
  // more than one of these locks, and only under the registry lock.
  std::vector<std::unique_lock<std::mutex>> locks;
  locks.reserve(programs.size());
  std::vector<ChildProgram*> live;
  for (ChildProgram* program : programs) {
    locks.emplace_back(program->mutex_);
    if (program->gone_) continue;
    ::kill(-program->pid_, SIGKILL);
    live.push_back(program);
  }
  if (live.empty()) return;
  std::map<pid_t, std::vector<pid_t>> by_session;
  for_each_process([&](pid_t pid, pid_t session) { by_session[session].push_back(pid); });
  for (ChildProgram* program : live) {
    auto it = by_session.find(program->pid_);
    if (it == by_session.end()) continue;
    for (pid_t member : it->second)
      if (member != program->pid_) ::kill(member, SIGKILL);
  }
}

std::optional<std::uint32_t> ChildProgram::wait() {
  // Wait for the end without reaping, so that kill() never races with the reap.
  siginfo_t info{};
  for (;;) {
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) == 0) break;
    if (errno == EINTR) continue;
    std::lock_guard lock(mutex_);
    gone_ = true;
    return std::nullopt;
  }
  std::lock_guard lock(mutex_);
  int status = 0;
  pid_t reaped;
  do {
    reaped = ::waitpid(pid_, &status, 0);
  } while (reaped < 0 && errno == EINTR);
  gone_ = true;
  if (reaped != pid_) return std::nullopt;
  return exit_code_of(status);
}

}  // namespace kivo::pty
