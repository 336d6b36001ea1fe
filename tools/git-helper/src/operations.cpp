// How the helper runs git for a job, the checks of folders and names, and the nine operations.
#include "operations.hpp"

#include <dirent.h>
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
#include <cstring>

#include "kivo/base/posix_io.hpp"
#include "kivo/base/text.hpp"
#include "kivo/base/utf8.hpp"

extern char** environ;

namespace kivo::helper {

namespace {

const std::vector<std::string> repository_check = {"rev-parse", "--is-inside-work-tree"};
const std::vector<std::string> status_list = {"-c", "core.quotepath=off", "status",
                                              "--porcelain=v1", "-uall"};
const std::vector<std::string> branch_list = {"branch", "--sort=-committerdate",
                                              "--format=%(refname:short)"};
const std::vector<std::string> top_level_list = {"rev-parse", "--show-toplevel"};
const std::vector<std::string> current_branch_list = {"rev-parse", "--abbrev-ref", "HEAD"};

OpFail failure(HelperFailKind kind, std::string message = {}) {
  return OpFail{kind, std::move(message)};
}

// The inherited environment with git's optional locks and terminal prompts turned off.
char* const* git_environment() {
  static const std::vector<std::string> entries = [] {
    std::vector<std::string> out;
    for (char** e = environ; e && *e; ++e) {
      std::string_view v = *e;
      if (v.starts_with("GIT_OPTIONAL_LOCKS=") || v.starts_with("GIT_TERMINAL_PROMPT=")) continue;
      out.emplace_back(v);
    }
    out.emplace_back("GIT_OPTIONAL_LOCKS=0");
    out.emplace_back("GIT_TERMINAL_PROMPT=0");
    return out;
  }();
  static const std::vector<char*> pointers = [] {
    std::vector<char*> out;
    for (const auto& e : entries) out.push_back(const_cast<char*>(e.c_str()));
    out.push_back(nullptr);
    return out;
  }();
  return pointers.data();
}

// A git's error output: its first bytes kept, the rest read and dropped.
struct ErrorOutput {
  int fd = -1;
  std::string kept;

  // Reads what is there; false once the pipe has ended (and is closed).
  bool read_some() {
    char buf[4096];
    for (;;) {
      ssize_t got = ::read(fd, buf, sizeof buf);
      if (got > 0) {
        std::size_t room = git_error_keep - std::min(git_error_keep, kept.size());
        kept.append(buf, std::min<std::size_t>(room, static_cast<std::size_t>(got)));
        return true;
      }
      if (got < 0 && errno == EINTR) continue;
      if (got < 0 && errno == EAGAIN) return true;
      ::close(fd);
      fd = -1;
      return false;
    }
  }
};

// A descriptor that becomes readable when the process ends, or -1 where the kernel has none.
int open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  return -1;
#endif
}

// Waits until one of the descriptors is readable (or has ended), or `timeout_ms` passed.
void wait_readable(pollfd* fds, nfds_t count, int timeout_ms) {
  while (::poll(fds, count, timeout_ms) < 0 && errno == EINTR) {
  }
}

std::optional<OpFail> stop_failure(const ServeState& state, std::uint64_t id) {
  auto it = state.table.find(id);
  if (it == state.table.end()) return failure(HelperFailKind::cancelled);
  if (it->second.state != JobState::running)
    return failure(static_cast<HelperFailKind>(it->second.state));
  return std::nullopt;
}

}  // namespace

OpResult<std::string> run_git_capped(const JobContext& job, const std::vector<std::string>& args,
                                     std::size_t cap) {
  ServeState& state = *job.state;
  int out_pipe[2], err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0)
    return failure(HelperFailKind::git, "could not run git: " + base::system_error_text(errno));
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
    int e = errno;
    ::close(out_pipe[0]);
    ::close(out_pipe[1]);
    return failure(HelperFailKind::git, "could not run git: " + base::system_error_text(e));
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  posix_spawn_file_actions_addchdir_np(&actions, job.folder.c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults, empty;
  sigemptyset(&empty);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGTERM);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setsigmask(&attr, &empty);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<std::string> all = {"git"};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = -1;
  std::optional<OpFail> refused;
  {
    std::lock_guard lock(state.lock);
    refused = stop_failure(state, job.id);
    if (!refused) {
      int rc = ::posix_spawnp(&pid, "git", &actions, &attr, argv.data(), git_environment());
      if (rc != 0) {
        refused = failure(HelperFailKind::git, "could not run git: " + base::system_error_text(rc));
      } else {
        state.table[job.id].group = pid;
      }
    }
  }
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  if (refused) {
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    return *refused;
  }

  // One thread, no helpers: the output and the error output are read as they come, so that
  // neither pipe fills while git writes the other; then the exit is awaited on a pidfd (a short
  // poll of waitpid where the kernel has none).
  ErrorOutput errors{err_pipe[0], {}};
  ::fcntl(errors.fd, F_SETFL, ::fcntl(errors.fd, F_GETFL) | O_NONBLOCK);
  const int exit_fd = open_pidfd(pid);

  std::string out;
  bool capped = false;
  {
    char buf[65536];
    for (bool output_open = true; output_open;) {
      pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {errors.fd, POLLIN, 0}};
      wait_readable(fds, errors.fd >= 0 ? 2 : 1, -1);
      if (fds[1].revents != 0) errors.read_some();
      if (fds[0].revents == 0) continue;
      std::size_t want = std::min(sizeof buf, cap - out.size());
      ssize_t got = ::read(out_pipe[0], buf, want);
      if (got > 0) {
        out.append(buf, static_cast<std::size_t>(got));
        if (out.size() >= cap) {
          capped = true;
          std::lock_guard lock(state.lock);
          auto it = state.table.find(job.id);
          if (it != state.table.end() && it->second.group) ::kill(-*it->second.group, SIGTERM);
          output_open = false;
        }
      } else if (got == 0 || errno != EINTR) {
        output_open = false;
      }
    }
    ::close(out_pipe[0]);
  }

  std::optional<int> status;
  bool wait_failed = false;
  for (;;) {
    {
      std::unique_lock lock(state.lock);
      int st = 0;
      pid_t r = ::waitpid(pid, &st, WNOHANG);
      if (r < 0 && errno == EINTR) continue;
      if (r == pid || r < 0) {
        if (r == pid)
          status = st;
        else
          wait_failed = true;
        auto it = state.table.find(job.id);
        if (it != state.table.end()) it->second.group.reset();
        if (auto stopped = stop_failure(state, job.id)) {
          lock.unlock();
          if (exit_fd >= 0) ::close(exit_fd);
          if (errors.fd >= 0) ::close(errors.fd);
          return *stopped;
        }
        break;
      }
    }
    // Not ended yet: sleep until it does, reading error output meanwhile.
    pollfd fds[2] = {{errors.fd, POLLIN, 0}, {exit_fd, POLLIN, 0}};
    pollfd* first = errors.fd >= 0 ? fds : fds + 1;
    const nfds_t count = (errors.fd >= 0 ? 1 : 0) + (exit_fd >= 0 ? 1 : 0);
    wait_readable(first, count, exit_fd >= 0 ? -1 : 1);
    if (errors.fd >= 0 && fds[0].revents != 0) errors.read_some();
  }
  if (exit_fd >= 0) ::close(exit_fd);
  // The error output to its end, as git (or a program it started) closes it.
  while (errors.fd >= 0) {
    pollfd fd{errors.fd, POLLIN, 0};
    wait_readable(&fd, 1, -1);
    errors.read_some();
  }
  const std::string& kept = errors.kept;

  bool clean = status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
  if (wait_failed || (!capped && !clean))
    return failure(HelperFailKind::git, base::trim_text(base::utf8_lossy(kept)));
  return out;
}

std::optional<OpFail> check_folder(const std::string& folder) {
  if (folder.empty() || folder[0] != '/')
    return failure(HelperFailKind::refused, "the folder must be a full path");
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) {
    if (errno == EACCES) return failure(HelperFailKind::git, base::system_error_text(errno));
    return failure(HelperFailKind::gone);
  }
  if (!S_ISDIR(st.st_mode)) return failure(HelperFailKind::gone);
  return std::nullopt;
}

std::optional<OpFail> check_repository(const JobContext& job) {
  auto r = run_git_capped(job, repository_check, output_cap);
  if (std::holds_alternative<std::string>(r)) return std::nullopt;
  auto f = std::get<OpFail>(std::move(r));
  if (f.kind == HelperFailKind::git && !f.message.starts_with("could not run git"))
    f.kind = HelperFailKind::not_a_repository;
  return f;
}

std::optional<OpFail> check_ref_name(const std::string& name) {
  auto refused = failure(HelperFailKind::refused, "not a branch or commit name");
  if (name.empty() || name[0] == '-') return refused;
  for (char32_t c : base::code_points(name))
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return refused;
  return std::nullopt;
}

OpResult<std::string> verify_commit(const JobContext& job, const std::string& name) {
  if (auto f = check_ref_name(name)) return *f;
  auto r =
      run_git_capped(job, {"rev-parse", "--verify", "--quiet", name + "^{commit}"}, output_cap);
  if (auto* f = std::get_if<OpFail>(&r)) return *f;
  return base::trim_text(base::utf8_lossy(std::get<std::string>(r)));
}

OpResult<std::string> merge_base_with_head(const JobContext& job, const std::string& base) {
  if (auto f = check_repository(job)) return *f;
  if (auto f = check_ref_name(base)) return *f;
  auto r = run_git_capped(job, {"merge-base", base, "HEAD"}, output_cap);
  if (auto* f = std::get_if<OpFail>(&r)) {
    if (f->kind == HelperFailKind::git) return base;
    return *f;
  }
  return base::trim_text(base::utf8_lossy(std::get<std::string>(r)));
}

namespace {

Outcome one_field(OpResult<std::string> r) {
  if (auto* f = std::get_if<OpFail>(&r)) return *f;
  return Fields{std::get<std::string>(std::move(r))};
}

Outcome op_changes(const JobContext& job, const std::vector<std::string>& a) {
  auto mb = merge_base_with_head(job, a[1]);
  if (auto* f = std::get_if<OpFail>(&mb)) return *f;
  auto numstat = run_git_capped(
      job, {"-c", "core.quotepath=off", "diff", "--numstat", std::get<std::string>(mb), "--"},
      output_cap);
  if (auto* f = std::get_if<OpFail>(&numstat)) return *f;
  auto status = run_git_capped(job, status_list, output_cap);
  if (auto* f = std::get_if<OpFail>(&status)) return *f;
  return Fields{std::get<std::string>(std::move(numstat)),
                std::get<std::string>(std::move(status))};
}

Outcome op_diff(const JobContext& job, const std::vector<std::string>& a) {
  auto mb = merge_base_with_head(job, a[1]);
  if (auto* f = std::get_if<OpFail>(&mb)) return *f;
  return one_field(
      run_git_capped(job,
                     {"-c", "core.quotepath=off", "diff", "--no-color", "--src-prefix=a/" + a[2],
                      "--dst-prefix=b/" + a[2], std::get<std::string>(mb), "--"},
                     diff_cap));
}

Outcome op_behind(const JobContext& job, const std::vector<std::string>& a) {
  if (auto f = check_repository(job)) return *f;
  if (auto f = check_ref_name(a[1])) return *f;
  std::string lines;
  for (std::size_t i = 2; i < a.size(); ++i) {
    const std::string& branch = a[i];
    if (check_ref_name(branch)) continue;
    auto r = run_git_capped(
        job, {"rev-list", "--left-right", "--count", branch + "..." + a[1], "--"}, output_cap);
    if (auto* f = std::get_if<OpFail>(&r)) {
      if (f->kind == HelperFailKind::git) continue;
      return *f;
    }
    lines += base::trim_text(base::utf8_lossy(std::get<std::string>(r)));
    lines += '\t';
    lines += branch;
    lines += '\n';
  }
  return Fields{std::move(lines)};
}

Outcome op_is_ancestor(const JobContext& job, const std::vector<std::string>& a) {
  auto first = verify_commit(job, a[1]);
  if (auto* f = std::get_if<OpFail>(&first)) return *f;
  auto second = verify_commit(job, a[2]);
  if (auto* f = std::get_if<OpFail>(&second)) return *f;
  auto r = run_git_capped(
      job,
      {"merge-base", "--is-ancestor", std::get<std::string>(first), std::get<std::string>(second)},
      output_cap);
  if (auto* f = std::get_if<OpFail>(&r)) {
    if (f->kind == HelperFailKind::git && f->message.empty()) return Fields{"n"};
    return *f;
  }
  return Fields{"y"};
}

Outcome op_top_level(const JobContext& job) {
  auto r = run_git_capped(job, top_level_list, output_cap);
  if (auto* f = std::get_if<OpFail>(&r)) {
    if (f->kind == HelperFailKind::git) return failure(HelperFailKind::not_a_repository);
    return *f;
  }
  return Fields{std::get<std::string>(std::move(r))};
}

Outcome op_sub_repos(const JobContext& job) {
  DIR* dir = ::opendir(job.folder.c_str());
  if (!dir) return failure(HelperFailKind::git, base::system_error_text(errno));
  std::string lines;
  for (;;) {
    errno = 0;
    dirent* entry = ::readdir(dir);
    if (!entry) break;
    std::string name = entry->d_name;
    if (name.empty() || name[0] == '.' || name == "node_modules" || !base::is_valid_utf8(name) ||
        name.find_first_of("\t\n") != std::string::npos)
      continue;
    std::string sub = job.folder;
    if (sub.back() != '/') sub += '/';
    sub += name;
    struct stat st {};
    if (::stat((sub + "/.git").c_str(), &st) != 0) continue;
    JobContext inner{job.state, job.id, sub};
    auto r = run_git_capped(inner, current_branch_list, output_cap);
    if (auto* f = std::get_if<OpFail>(&r)) {
      if (f->kind == HelperFailKind::git) continue;
      ::closedir(dir);
      return *f;
    }
    lines += name;
    lines += '\t';
    lines += base::trim_ascii(std::get<std::string>(r));
    lines += '\n';
  }
  ::closedir(dir);
  return Fields{std::move(lines)};
}

}  // namespace

Outcome run_operation(ServeState& state, std::uint64_t id, const HelperRequest& request) {
  const auto& a = request.args;
  if (auto f = check_folder(a[0])) return *f;
  JobContext job{&state, id, a[0]};
  switch (request.op) {
    case Operation::changes: return op_changes(job, a);
    case Operation::diff: return op_diff(job, a);
    case Operation::branches: return one_field(run_git_capped(job, branch_list, output_cap));
    case Operation::behind: return op_behind(job, a);
    case Operation::is_ancestor: return op_is_ancestor(job, a);
    case Operation::commit_of: return one_field(verify_commit(job, a[1]));
    case Operation::top_level: return op_top_level(job);
    case Operation::current_branch:
      return one_field(run_git_capped(job, current_branch_list, output_cap));
    case Operation::sub_repos: return op_sub_repos(job);
  }
  return failure(HelperFailKind::git);
}

}  // namespace kivo::helper
