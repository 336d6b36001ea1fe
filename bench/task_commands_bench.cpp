// A task's whole life through the task commands — create_task (a draft), task_start and
// delete_task over the dispatcher — for a repository of 10,000 files, beside the floor: git
// worktree add -b and git worktree remove --force of the same repository.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>

#include "bench_table.hpp"
#include "desktop_fixture.hpp"
#include "kivo/core/exec/process.hpp"
#include "kivo/core/exec/runner.hpp"
#include "kivo_test/git_fixture.hpp"

namespace {

using namespace kivo;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Json = core::Json;

// The files are spread evenly over 100 folders, 100 in each. The table row's floor text spells the
// number out by hand, so the two must change together.
constexpr int file_count = 10000;

// Member order matters: project is made from sb, so sb comes first, and f comes last so that the
// app fixture is destroyed before the sandbox whose folder it works on.
struct BigBoard {
  test::GitSandbox sb;
  fs::path project = sb.repo("project", false);
  std::unique_ptr<desktop::test::DesktopFixture> f;
  BigBoard() {
    for (int i = 0; i < file_count; ++i) {
      // File 1234 lands in dir34/file1234.txt, since 1234 % 100 is 34.
      test::write_file(
          project / ("dir" + std::to_string(i % 100)) / ("file" + std::to_string(i) + ".txt"),
          "line " + std::to_string(i) + "\n");
    }
    // Only committed files are checked out into a new worktree, so without the add and the commit
    // both sides would time a nearly empty checkout.
    sb.git(project, {"add", "-A"});
    sb.git(project, {"commit", "-q", "-m", "files"});
    core::AppState s;
    core::Project p;
    p.id = "p";
    p.name = "Project";
    p.location = core::Location::local(project.string());
    p.base_branch = "main";
    s.projects = {p};
    // Held by pointer because the board state can be filled in only once the repository exists.
    f = std::make_unique<desktop::test::DesktopFixture>(std::move(s));
  }
};

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// False both when git could not be run and when it exits non-zero; its output is dropped.
bool git(const core::FolderTarget& at, std::vector<std::string> args) {
  auto out = core::run_captured(core::folder_command(at, "git", args));
  return out && out->exit_code == 0;
}

void task_life(benchmark::State& state) {
  BigBoard b;
  const core::FolderTarget repo = core::FolderTarget::local(b.project.string());
  const std::string floor_path = (b.sb / "floor-worktree").string();
  double floor_total = 0, kivo_total = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    // Removing the worktree leaves the branch "floor" behind, which is why the round ends by
    // deleting it.
    bool floor_ok = git(repo, {"worktree", "add", "-q", "-b", "floor", "--", floor_path, "main"}) &&
                    git(repo, {"worktree", "remove", "--force", "--", floor_path});
    const auto t1 = Clock::now();
    auto draft = b.f->call(
        "create_task",
        Json{{"input",
              {{"project_id", "p"}, {"prompt", "Bench"}, {"agent", "shell"}, {"draft", true}}}});
    // An empty string means no failure so far; the first error met is the one kept and reported.
    std::string error = draft ? "" : draft.error();
    if (draft) {
      auto started = b.f->call(
          "task_start",
          Json{{"taskId", (*draft)["id"]}, {"existingBranch", false}, {"installDeps", false}});
      if (!started) error = started.error();
      // Runs even after a failed start, so that the draft does not stay on the board, and its own
      // error counts only if the start gave none.
      auto deleted = b.f->call("delete_task", Json{{"taskId", (*draft)["id"]}});
      if (error.empty() && !deleted) error = deleted.error();
    }
    const auto t2 = Clock::now();
    if (!floor_ok || !error.empty()) {
      state.SkipWithError(error.empty() ? "git failed" : error.c_str());
      // SkipWithError does not leave the loop by itself. Breaking here also keeps the failed round
      // out of both totals.
      break;
    }
    floor_total += seconds(t1 - t0);
    kivo_total += seconds(t2 - t1);
    // The benchmark's own time is the task commands alone; the floor shows up only in the counters
    // and the table row.
    state.SetIterationTime(seconds(t2 - t1));
    // Not timed: both branches go, so that the next round makes the same names.
    git(repo, {"branch", "-q", "-D", "floor", "kivo/bench"});
  }
  const double n = static_cast<double>(state.iterations());
  // A failure in the first round leaves floor_total at zero, so no row is printed and the ratio
  // never divides by zero.
  if (n > 0 && floor_total > 0) {
    // Seconds summed over the rounds become mean milliseconds: 4 s over 8 rounds gives 500.
    state.counters["kivo_ms"] = kivo_total / n * 1000;
    state.counters["floor_ms"] = floor_total / n * 1000;
    state.counters["ratio"] = kivo_total / floor_total;
    bench::table_row({"a task's life: create_task + task_start + delete_task",
                      kivo_total / n * 1000, floor_total / n * 1000, "ms", bench::Goal::none, 0,
                      "floor: git worktree add -b + git worktree remove, 10,000 files"});
  }
}

BENCHMARK(task_life)->UseManualTime()->Iterations(8)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
