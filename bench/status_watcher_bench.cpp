// Benchmark of the status watcher: one pass in the steady state (no status changed, no request)
// over 50 and 500 started tasks with open agent terminals, whose status files and link bus
// folders are on disk, one in seven a claude task whose file is read every pass. Printed: the
// pass, its floor (one metadata query per status file, measured in the same run), their ratio,
// and the pass as a share of one core at the 700 ms period beside the floor's.
#include <sys/stat.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "app/status_watcher.hpp"
#include "bench_table.hpp"
#include "bus/folder_stamp.hpp"
#include "bus/token.hpp"
#include "desktop_fixture.hpp"
#include "kivo/core/hooks/bus_paths.hpp"
#include "kivo_test/scoped_env.hpp"

namespace {

using namespace kivo;
using namespace kivo::desktop;
using Clock = std::chrono::steady_clock;

class SilentNotifier final : public Notifier {
 public:
  void show(std::string_view, std::string_view) override {}
};

core::AppState board(int tasks) {
  core::AppState s;
  core::Project p;
  p.id = "p1";
  p.location = core::Location::local("/srv/p1");
  s.projects.push_back(p);
  for (int i = 0; i < tasks; ++i) {
    core::Task t;
    t.id = "task-" + std::to_string(i);
    t.project_id = "p1";
    t.title = "Task " + std::to_string(i);
    t.agent = i % 7 == 0 ? core::Agent::claude : core::Agent::codex;
    t.started = true;
    t.column = "progress";
    s.tasks.push_back(std::move(t));
  }
  return s;
}

void BM_WatcherPass(benchmark::State& st) {
  const int tasks = static_cast<int>(st.range(0));
  desktop::test::DesktopFixture f(board(tasks));
  // The bus folders under a home of the run's own, as an open agent terminal registers them.
  const auto home = f.dir() / "home";
  std::filesystem::create_directories(home);
  kivo::test::ScopedEnv home_env("HOME", home.string());
  const auto at = core::Location::local("/srv/p1");
  const auto status_dir = f.dir() / "status";
  std::filesystem::create_directories(status_dir);
  std::vector<std::filesystem::path> files;
  for (int i = 0; i < tasks; ++i) {
    const std::string id = "task-" + std::to_string(i);
    files.push_back(status_dir / id);
    std::ofstream(files.back()) << "working";
    f.app().status_files.value[id] = files.back();
    f.app().agent_terminals.value[id] = AgentTerminal{"term-" + id, 1};
    if (i % 7 != 0) f.app().activity.value[id] = pty::fresh_activity(Clock::now());
    auto bus = core::task_bus_dir(at, id);
    auto turns = core::task_turns_file(at, id);
    if (!bus || !turns) {
      st.SkipWithError("no bus folder");
      return;
    }
    std::filesystem::create_directories(std::filesystem::path(bus->openable) / "out");
    std::filesystem::create_directories(std::filesystem::path(turns->openable).parent_path());
    f.app().bus.value.registrations[id] =
        BusRegistration{bus->inside, bus->openable, turns->openable, at, make_bus_token()};
  }
  SilentNotifier notifier;
  const auto& clock = system_watcher_clock();
  status_watcher_pass(f.app(), f.handle(), clock, notifier);  // every task working from here on
  // The steady state: folders that have long been as they are, listed once since.
  std::this_thread::sleep_for(std::chrono::nanoseconds(folder_settled_ns));
  status_watcher_pass(f.app(), f.handle(), clock, notifier);
  const auto events = f.handle().events.size();

  double pass_ns = 0, floor_ns = 0;
  for (auto _ : st) {
    const auto a = Clock::now();
    status_watcher_pass(f.app(), f.handle(), clock, notifier);
    const auto b = Clock::now();
    for (const auto& path : files) {
      struct stat s {};
      benchmark::DoNotOptimize(::stat(path.c_str(), &s));
    }
    const auto c = Clock::now();
    pass_ns += std::chrono::duration<double, std::nano>(b - a).count();
    floor_ns += std::chrono::duration<double, std::nano>(c - b).count();
  }
  if (f.handle().events.size() != events) st.SkipWithError("a steady pass sent events");
  const double n = static_cast<double>(st.iterations());
  st.counters["pass_us"] = pass_ns / n / 1e3;
  st.counters["floor_us"] = floor_ns / n / 1e3;
  st.counters["pass_per_floor"] = pass_ns / floor_ns;
  st.counters["core_pct_at_700ms"] = pass_ns / n / 700e6 * 100.0;
  kivo::bench::table_row({"status watcher pass, " + std::to_string(tasks) + " tasks",
                          pass_ns / n / 1e3, floor_ns / n / 1e3, "us", kivo::bench::Goal::none, 0,
                          "floor: one stat per status file"});
  if (tasks >= 500) {
    kivo::bench::table_row(
        {"watcher, " + std::to_string(tasks) + " open task terminals: share of a core at 700 ms",
         pass_ns / n / 700e6 * 100.0, floor_ns / n / 700e6 * 100.0, "%",
         kivo::bench::Goal::value_at_most, 0.5, "floor: one stat per status file every 700 ms"});
  }
}

BENCHMARK(BM_WatcherPass)->Arg(50)->Arg(500)->Iterations(300)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
