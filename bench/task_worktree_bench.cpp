// A task's worktree made and removed through create_task_worktree and delete_task_worktrees for a
// repository of 10,000 files, locally and in a stand-in WSL distribution, beside the floor: git
// worktree add -b and git worktree remove --force of the same repository on the same road.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>

#include "bench_table.hpp"
#include "kivo/core/exec/process.hpp"
#include "kivo/core/exec/runner.hpp"
#include "kivo/core/tasks/worktrees.hpp"
#include "kivo_test/git_fixture.hpp"

namespace {

using namespace kivo;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int file_count = 10000;

// One repository of 10,000 files in 100 folders, with a project record for each road.
struct BigRepo {
  // Both project and distro are built from sb, so it has to stay the first member.
  test::GitSandbox sb;
  fs::path project = sb.repo("project", false);
  test::WslDistro distro{sb, "TaskBench",
                         fs::path(KIVO_BINARY_DIR) / "tools" / "wsl-standin" / "bin"};
  core::AppState board;
  BigRepo() {
    for (int i = 0; i < file_count; ++i) {
      test::write_file(
          project / ("dir" + std::to_string(i % 100)) / ("file" + std::to_string(i) + ".txt"),
          "line " + std::to_string(i) + "\n");
    }
    test::write_file(project / ".env", "A=1\n");
    sb.git(project, {"add", "-A"});
    sb.git(project, {"commit", "-q", "-m", "files"});
    // The order fixes the indexes: local is projects[0] and WSL is projects[1], which
    // create_and_delete relies on. Both records point at the same folder on disk.
    for (bool wsl : {false, true}) {
      core::Project p;
      p.id = wsl ? "wsl" : "local";
      p.name = "Project";
      p.location = wsl ? core::Location::wsl("TaskBench", project.string())
                       : core::Location::local(project.string());
      p.base_branch = "main";
      board.projects.push_back(p);
    }
  }
};

std::unique_ptr<BigRepo> fixture;
// Built on the first call and then shared by both benchmarks, so the 10,000 files are written and
// committed once, outside the timed part. There is no lock, so calls must come from one thread.
BigRepo& big() {
  if (!fixture) fixture = std::make_unique<BigRepo>();
  return *fixture;
}

// The target decides the road: the same arguments run locally or in the distribution. A git that
// could not be started and one that failed both give false.
bool git(const core::FolderTarget& at, std::vector<std::string> args) {
  auto out = core::run_captured(core::folder_command(at, "git", args));
  return out && out->exit_code == 0;
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Each round times the floor first and then the worktree functions, on the same repository. Both
// sides must leave no worktree or branch behind, or the next round would collide with the names.
void create_and_delete(benchmark::State& state, bool wsl) {
  BigRepo& f = big();
  const core::Project& project = f.board.projects[wsl ? 1 : 0];
  // Derived from the project's own location, so that the floor pays the same cost of reaching git
  // as the measured calls do.
  const core::FolderTarget repo = core::folder_target(project.location, f.project.string());
  const std::string floor_path = (f.sb / "floor-worktree").string();
  core::NewTask request;
  // The round ends by deleting the branch kivo/bench by name, so a different prompt would need
  // that name checked too.
  request.prompt = "Bench";
  double floor_total = 0, kivo_total = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    bool floor_ok = git(repo, {"worktree", "add", "-q", "-b", "floor", "--", floor_path, "main"}) &&
                    git(repo, {"worktree", "remove", "--force", "--", floor_path});
    const auto t1 = Clock::now();
    auto made = core::create_task_worktree(f.board, project, request, std::nullopt,
                                           core::NameLanguage::portuguese);
    // Deletion is tried only if creation succeeded, because it needs the worktrees that creation
    // returned.
    bool kivo_ok = made && core::delete_task_worktrees(project, *made).ok();
    const auto t2 = Clock::now();
    if (!floor_ok || !kivo_ok) {
      // The error text is read only when creation failed; a failed deletion or floor is reported
      // as "git failed".
      state.SkipWithError(made ? "git failed" : made.error().c_str());
      break;
    }
    floor_total += seconds(t1 - t0);
    kivo_total += seconds(t2 - t1);
    // Manual timing reports only the create and delete span, leaving out the floor and the branch
    // clean-up.
    state.SetIterationTime(seconds(t2 - t1));
    // Not timed: both branches go, so that the next round makes the same names.
    git(repo, {"branch", "-q", "-D", "floor", "kivo/bench"});
  }
  const double n = static_cast<double>(state.iterations());
  // Totals grow only after a round that fully succeeded, so a failure in the first one prints
  // nothing and the division below is never by zero.
  if (n > 0 && floor_total > 0) {
    state.counters["kivo_ms"] = kivo_total / n * 1000;
    state.counters["floor_ms"] = floor_total / n * 1000;
    state.counters["ratio"] = kivo_total / floor_total;
    bench::table_row({std::string("task worktree made and removed, ") + (wsl ? "WSL" : "local"),
                      kivo_total / n * 1000, floor_total / n * 1000, "ms", bench::Goal::none, 0,
                      "floor: git worktree add -b + git worktree remove, same road"});
  }
}

// BENCHMARK registers a function taking only the state, so each road gets a wrapper that fixes the
// flag and gives the result its name.
void local_create_delete(benchmark::State& state) { create_and_delete(state, false); }
void wsl_create_delete(benchmark::State& state) { create_and_delete(state, true); }
// The count is fixed at 8 because a round checks out the whole repository, and so both roads are
// averaged over the same number of rounds.
BENCHMARK(local_create_delete)->UseManualTime()->Iterations(8)->Unit(benchmark::kMillisecond);
BENCHMARK(wsl_create_delete)->UseManualTime()->Iterations(8)->Unit(benchmark::kMillisecond);

}  // namespace

// Written out instead of BENCHMARK_MAIN so that the shared repository can be released after the
// last benchmark but before main returns.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Destroys the sandbox and the distribution here rather than during static destruction, when
  // other globals they might use could already be gone. It does nothing if no benchmark built the
  // fixture.
  fixture.reset();
  return 0;
}
