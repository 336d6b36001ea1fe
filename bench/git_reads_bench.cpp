// The review panel's reads of a task with 5,000 changed files: the changed-file list and the
// diff as the commands read them, on a local location and through the git helper of a stand-in
// WSL distribution, beside the bare git commands they run (the floor), in one loop. The helper
// stops reading a diff at its cap; the floor of that diff stops there too.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_table.hpp"

#include "kivo/core/exec/process.hpp"
#include "kivo/core/git/merges.hpp"
#include "kivo/core/git/task_reads.hpp"
#include "kivo/core/helper/client.hpp"
#include "kivo/core/helper/install.hpp"
#include "kivo/helper/wire.hpp"
#include "kivo_test/bound_helpers.hpp"
#include "kivo_test/git_fixture.hpp"

extern char** environ;

namespace {

using namespace kivo;

constexpr int changed_files = 5000;

// One repository with 5,000 files and a task worktree in which every one of them is changed.
struct BigTask {
  test::GitSandbox sb;
  std::filesystem::path project = sb.repo("project", false);
  std::filesystem::path task = sb / "task";
  test::WslDistro distro{sb, "Bench",
                         std::filesystem::path(KIVO_BINARY_DIR) / "tools" / "wsl-standin" / "bin"};
  core::Project record;
  core::Project wsl_record;
  core::Task task_record;
  BigTask() {
    std::string image = test::read_file(std::filesystem::path(KIVO_BINARY_DIR) / "tools" /
                                        "git-helper" / "host" / "kivo-git-helper");
    core::set_helper_images({image, image});
    for (int i = 0; i < changed_files; ++i) {
      test::write_file(project / "src" / ("file" + std::to_string(i) + ".txt"), "line\n");
    }
    sb.git(project, {"add", "-A"});
    sb.git(project, {"commit", "-q", "-m", "files"});
    (void)core::worktree_add(core::FolderTarget::local(project.string()), "kivo/t", task.string(),
                             "main");
    for (int i = 0; i < changed_files; ++i) {
      test::write_file(task / "src" / ("file" + std::to_string(i) + ".txt"), "line\nmore\n");
    }
    record.id = "p";
    record.location = core::Location::local(project.string());
    record.base_branch = "main";
    task_record.id = "t";
    task_record.project_id = "p";
    task_record.worktree = task.string();
    wsl_record = record;
    wsl_record.location = core::Location::wsl("Bench", project.string());
  }
};

// Made on first use, kept for the whole run, removed with its folder at the end.
std::unique_ptr<BigTask> fixture;
BigTask& big() {
  if (!fixture) fixture = std::make_unique<BigTask>();
  return *fixture;
}

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void git(const std::string& folder, std::vector<std::string> args) {
  core::Command c;
  c.program = "git";
  c.args = std::move(args);
  c.cwd = folder;
  auto out = core::run_captured(c);
  if (!out || out->exit_code != 0) throw std::runtime_error("git failed");
}

// git run in the folder with its output read up to `cap` bytes; then, as the helper does, it is
// stopped (SIGTERM to its group) and waited for.
void git_capped(const std::string& folder, const std::vector<std::string>& args, std::size_t cap) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  std::vector<std::string> all = {"git"};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, "git", &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(out[1]);
  if (rc != 0) {
    ::close(out[0]);
    throw std::runtime_error("git did not start");
  }
  std::string text;
  char buf[65536];
  while (text.size() < cap) {
    const ssize_t n = ::read(out[0], buf, std::min(sizeof buf, cap - text.size()));
    if (n <= 0 && !(n < 0 && errno == EINTR)) break;
    if (n > 0) text.append(buf, static_cast<std::size_t>(n));
  }
  if (text.size() >= cap) ::kill(-pid, SIGTERM);
  ::close(out[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

void floor_changes(const BigTask& f) {
  git(f.task.string(), {"merge-base", "main", "HEAD"});
  git(f.task.string(), {"-c", "core.quotepath=off", "diff", "--numstat", "main", "--"});
  git(f.task.string(), {"-c", "core.quotepath=off", "status", "--porcelain=v1", "-uall"});
}

const std::vector<std::string> diff_args = {
    "-c", "core.quotepath=off", "diff", "--no-color", "--src-prefix=a/", "--dst-prefix=b/", "main",
    "--"};

void floor_diff(const BigTask& f) {
  git(f.task.string(), {"merge-base", "main", "HEAD"});
  git(f.task.string(), diff_args);
}

// The helper's diff stops at its cap: so does this floor.
void floor_diff_capped(const BigTask& f) {
  git(f.task.string(), {"merge-base", "main", "HEAD"});
  git_capped(f.task.string(), diff_args, helper::diff_cap);
}

void changes(const core::Project& project, const BigTask& f) {
  auto r = core::read_task_changes(project, f.task_record, nullptr);
  if (!r || r->files.size() != changed_files) throw std::runtime_error("wrong changes");
}

void diff(const core::Project& project, const BigTask& f) {
  auto r = core::read_task_diff(project, f.task_record, nullptr);
  if (!r || r->empty()) throw std::runtime_error("wrong diff");
}

// `rounds` rounds of ours and the floor, one after the other in each.
template <class Ours, class Floor>
void compare(const std::string& figure, Ours ours, Floor floor, const std::string& note) {
  ours();
  floor();  // warm-up
  std::vector<double> a, b;
  for (int i = 0; i < 10; ++i) {
    auto t = Clock::now();
    ours();
    a.push_back(ms_since(t));
    t = Clock::now();
    floor();
    b.push_back(ms_since(t));
  }
  bench::table_row({figure, bench::median(a), bench::median(b), "ms", bench::Goal::none, 0, note});
}

}  // namespace

int main() {
  try {
    kivo::test::BoundHelpers helpers;  // the WSL reads' helpers, stopped before the fixture goes
    BigTask& f = big();
    compare(
        "task changes, 5,000 changed files (median)", [&] { changes(f.record, f); },
        [&] { floor_changes(f); }, "floor: merge-base, diff --numstat, status");
    compare(
        "task diff, 5,000 changed files (median)", [&] { diff(f.record, f); },
        [&] { floor_diff(f); }, "floor: merge-base, diff");
    compare(
        "WSL task changes through the helper (median)", [&] { changes(f.wsl_record, f); },
        [&] { floor_changes(f); }, "floor: the same git commands, local");
    compare(
        "WSL task diff through the helper (median)", [&] { diff(f.wsl_record, f); },
        [&] { floor_diff_capped(f); }, "floor: the same diff, stopped at the helper's cap");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "git_reads_bench: %s\n", e.what());
    fixture.reset();
    return 1;
  }
  fixture.reset();
  return 0;
}
