// A changed-files query ("changes") through the git helper, beside running the same git
// commands directly in the same folder (the floor), in one loop whose rounds alternate which of
// the two goes first, in a small and in a large repository.
#include <chrono>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_table.hpp"

#include "kivo/core/exec/process.hpp"
#include "kivo/core/helper/client.hpp"
#include "kivo_test/git_fixture.hpp"

namespace {

using namespace kivo;

// A repository whose main branch holds `files` files, on a branch that changed a tenth of them
// in a commit and every other one in the work tree.
struct Repo {
  test::GitSandbox sb;
  std::filesystem::path path;
  explicit Repo(int files) {
    path = sb.repo("project", false);
    // No housekeeping that git might start in the background while the loop runs.
    sb.git(path, {"config", "gc.auto", "0"});
    sb.git(path, {"config", "maintenance.auto", "false"});
    for (int i = 0; i < files; ++i)
      test::write_file(path / "src" / ("f" + std::to_string(i)), "line\n");
    sb.git(path, {"add", "-A"});
    sb.git(path, {"commit", "-q", "-m", "files"});
    sb.git(path, {"checkout", "-q", "-b", "task"});
    for (int i = 0; i < files; i += 10)
      test::write_file(path / "src" / ("f" + std::to_string(i)), "line\nx\n");
    sb.git(path, {"commit", "-qam", "task"});
    for (int i = 1; i < files; i += 2)
      test::write_file(path / "src" / ("f" + std::to_string(i)), "y\n");
  }
};

// Made on first use; removed with their folders at exit, after the helper has stopped.
Repo& repo(int files) {
  if (files <= 20) {
    static Repo small(20);
    return small;
  }
  static Repo large(5000);
  return large;
}

core::DistroHelper& helper() {
  static auto dh = core::make_distro_helper([]() -> Result<core::Command> {
    core::Command c;
    c.program = KIVO_GIT_HELPER_X86;
    c.args = {"--serve"};
    return c;
  });
  return *dh;
}

bool git(const std::string& folder, std::vector<std::string> args, std::string* out = nullptr) {
  core::Command c;
  c.program = "git";
  c.args = std::move(args);
  c.cwd = folder;
  c.env = {{"GIT_OPTIONAL_LOCKS", "0"}};
  auto r = core::run_captured(c);
  if (out && r) *out = r->out;
  return r && r->exit_code == 0;
}

double ms_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

bool through_helper(const std::string& folder) {
  core::HelperRequest request{helper::Operation::changes, {folder, "main"}};
  core::CancelToken token;
  auto handle = core::helper_call(helper(), request, token);
  auto reply = core::await_helper_reply(helper(), request, std::move(handle), token);
  return std::holds_alternative<core::ReplyOk>(reply);
}

// The floor: the four git commands the helper runs for one "changes", one after another.
bool direct_git(const std::string& folder) {
  std::string base;
  bool ok = git(folder, {"rev-parse", "--is-inside-work-tree"}) &&
            git(folder, {"merge-base", "main", "HEAD"}, &base);
  while (!base.empty() && base.back() == '\n') base.pop_back();
  return ok && git(folder, {"-c", "core.quotepath=off", "diff", "--numstat", base, "--"}) &&
         git(folder, {"-c", "core.quotepath=off", "status", "--porcelain=v1", "-uall"});
}

// One query through the helper and one by direct git in each round, the first of the two
// alternating, `rounds` times after `warm` rounds that are not kept.
void compare(int files, int warm, int rounds, bench::Goal goal) {
  const std::string folder = repo(files).path.string();
  std::vector<double> ours, floor;
  for (int i = 0; i < warm + rounds; ++i) {
    double ours_ms = 0, floor_ms = 0;
    auto time_ours = [&] {
      auto t = std::chrono::steady_clock::now();
      if (!through_helper(folder)) throw std::runtime_error("the helper failed");
      ours_ms = ms_since(t);
    };
    auto time_floor = [&] {
      auto t = std::chrono::steady_clock::now();
      if (!direct_git(folder)) throw std::runtime_error("git failed");
      floor_ms = ms_since(t);
    };
    if (i % 2 == 0) {
      time_ours();
      time_floor();
    } else {
      time_floor();
      time_ours();
    }
    if (i < warm) continue;
    ours.push_back(ours_ms);
    floor.push_back(floor_ms);
  }
  const std::string what = "helper changes, " + std::to_string(files) + " files";
  bench::table_row({what + " (median)", bench::median(ours), bench::median(floor), "ms", goal, 1.1,
                    "floor: the same four git commands run directly"});
  bench::table_row({what + " (p90)", bench::percentile(ours, 0.9), bench::percentile(floor, 0.9),
                    "ms", bench::Goal::none, 0, ""});
}

}  // namespace

int main() {
  try {
    // Both repositories are made before anything is timed.
    (void)repo(20);
    (void)repo(5000);
    compare(20, 20, 600, bench::Goal::ratio_at_most);
    compare(5000, 2, 20, bench::Goal::none);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "git_helper_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
