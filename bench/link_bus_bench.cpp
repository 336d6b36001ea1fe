// Benchmarks of the link bus. Latency: `kivo send` run as a child process in a linked task's
// bus folder until the message's paste shows in the target's real terminal, with the passes on a
// thread of their own every 700 ms as the watcher runs them; printed as p50 and p99 beside the
// period. Cost: one steady pass over 50 linked tasks with open terminals and empty request folders,
// beside the floor of listing those 50 folders, measured in the same run. Freezes: the watcher's
// whole pass while a linked target's terminal takes no input, beside a pass with nothing to type.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "app/status_watcher.hpp"
#include "bench_table.hpp"
#include "bus/service.hpp"
#include "bus/terminal_typing.hpp"
#include "bus/token.hpp"
#include "kivo/core/hooks/bus_paths.hpp"
#include "kivo/core/hooks/cli_scripts.hpp"
#include "kivo_test/git_fixture.hpp"
#include "kivo_test/scoped_env.hpp"
#include "terminal_fixture.hpp"

namespace {

using namespace kivo;
using namespace kivo::desktop;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

struct Home {
  kivo::test::TempDir dir{"bus-bench"};
  kivo::test::ScopedEnv env{"HOME", made()};
  std::string made() {
    fs::create_directories(dir / "home");
    return (dir / "home").string();
  }
  core::Location at() const { return core::Location::local((dir / "src").string()); }
};

// Tasks task-0 … task-(n-1), each linked to the next, each with its bus folder registered.
core::AppState linked_board(const core::Location& at, int n) {
  core::AppState s;
  core::Project p;
  p.id = "p1";
  p.location = at;
  s.projects.push_back(p);
  for (int i = 0; i < n; ++i) {
    core::Task t;
    t.id = "task-" + std::to_string(i);
    t.project_id = "p1";
    t.title = "Task " + std::to_string(i);
    t.agent = core::Agent::codex;
    t.started = true;
    t.created_at = 1000 + static_cast<std::uint64_t>(i);
    s.tasks.push_back(std::move(t));
    if (i > 0)
      s.links.push_back({"link-" + std::to_string(i), "task-" + std::to_string(i - 1),
                         "task-" + std::to_string(i)});
  }
  return s;
}

std::string register_task(App& app, const core::Location& at, const std::string& id) {
  (void)core::install_kivo_command(at, id);
  auto bus = core::task_bus_dir(at, id);
  auto turns = core::task_turns_file(at, id);
  const std::string token = make_bus_token();
  std::lock_guard lock(app.bus.mutex);
  app.bus.value.registrations[id] = {bus->inside, bus->openable, turns->openable, at, token};
  return token;
}

void BM_SendToTypedLatency(benchmark::State& st) {
  Home home;
  desktop::test::TerminalFixture f(linked_board(home.at(), 2));
  const std::string token = register_task(f.app(), home.at(), "task-0");
  register_task(f.app(), home.at(), "task-1");
  auto target = f.start("term-1", desktop::test::sh("exec cat"), std::string("task-1"));
  if (!target.status.ok()) {
    st.SkipWithError("the target terminal did not start");
    return;
  }
  {
    std::lock_guard lock(f.app().agent_terminals.mutex);
    f.app().agent_terminals.value["task-0"] = AgentTerminal{"term-0", 1};
  }
  BusTerminal& terminal = typing_bus_terminal();
  std::jthread watcher([&](std::stop_token stop) {
    while (!stop.stop_requested()) {
      service_link_bus(f.app(), terminal);
      std::this_thread::sleep_for(status_watch_period);
    }
  });
  const std::string kivo = (home.dir / "home/.kivo/bin/kivo").string();
  std::vector<double> samples;
  int n = 0;
  for (auto _ : st) {
    const std::string text = "message-" + std::to_string(++n) + "-end";
    const auto sent = Clock::now();
    std::thread run([&] {
      (void)kivo::test::run_program(
          home.dir.path(), "env",
          {"HOME=" + (home.dir / "home").string(), "KIVO_TASK_ID=task-0", "KIVO_BUS_TOKEN=" + token,
           "/bin/sh", kivo, "send", "task-1", text});
    });
    const bool typed = target.out.wait_for(text, std::chrono::seconds(10));
    const auto seen = Clock::now();
    run.join();
    if (!typed) {
      st.SkipWithError("the message never reached the target");
      break;
    }
    samples.push_back(std::chrono::duration<double, std::milli>(seen - sent).count());
    std::lock_guard lock(f.app().bus.mutex);
    f.app().bus.value.sent_counts.clear();  // the user of task-0 typed meanwhile
  }
  watcher.request_stop();
  if (samples.empty()) return;
  std::sort(samples.begin(), samples.end());
  auto at = [&](double q) {
    return samples[std::min(samples.size() - 1, static_cast<std::size_t>(q * samples.size()))];
  };
  const double period = std::chrono::duration<double, std::milli>(status_watch_period).count();
  st.counters["p50_ms"] = at(0.50);
  st.counters["p99_ms"] = at(0.99);
  st.counters["period_ms"] = period;
  st.counters["p50_per_period"] = at(0.50) / period;
  st.counters["p99_per_period"] = at(0.99) / period;
  for (const double q : {0.50, 0.99}) {
    kivo::bench::table_row(
        {"kivo send to the paste in the target, p" + std::to_string(static_cast<int>(q * 100)),
         at(q), period, "ms", kivo::bench::Goal::none, 0,
         q < 0.9 ? "floor: the watcher's period" : ""});
  }
}

class NullTerminal final : public BusTerminal {
 public:
  std::shared_ptr<const TypingTicket> type(App&, std::string_view, std::string_view) override {
    return std::make_shared<TypingTicket>(TypingTicket::State::typed);
  }
  bool shows_waiting_prompt(std::string_view) override { return false; }
  std::string forwarded_message(std::string_view, std::string_view m) override {
    return std::string(m);
  }
  void deliver_queued_notices(App&) override {}
};

void BM_BusPassLinkedTasks(benchmark::State& st) {
  const int tasks = static_cast<int>(st.range(0));
  Home home;
  desktop::test::DesktopFixture f(linked_board(home.at(), tasks));
  std::vector<fs::path> out_folders;
  for (int i = 0; i < tasks; ++i) {
    const std::string id = "task-" + std::to_string(i);
    register_task(f.app(), home.at(), id);
    f.app().agent_terminals.value[id] = AgentTerminal{"term-" + id, 1};
    out_folders.push_back(home.dir / "home/.kivo/bus" / id / "out");
  }
  NullTerminal terminal;
  double pass_ns = 0, floor_ns = 0;
  for (auto _ : st) {
    const auto a = Clock::now();
    service_link_bus(f.app(), terminal);
    const auto b = Clock::now();
    for (const auto& folder : out_folders) {
      std::error_code ec;
      for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        benchmark::DoNotOptimize(it->path());
    }
    const auto c = Clock::now();
    pass_ns += std::chrono::duration<double, std::nano>(b - a).count();
    floor_ns += std::chrono::duration<double, std::nano>(c - b).count();
  }
  const double n = static_cast<double>(st.iterations());
  st.counters["pass_us"] = pass_ns / n / 1e3;
  st.counters["floor_us"] = floor_ns / n / 1e3;
  st.counters["pass_per_floor"] = pass_ns / floor_ns;
  st.counters["core_pct_at_700ms"] = pass_ns / n / 700e6 * 100.0;
  kivo::bench::table_row({"link bus pass, " + std::to_string(tasks) + " linked tasks",
                          pass_ns / n / 1e3, floor_ns / n / 1e3, "us", kivo::bench::Goal::none, 0,
                          "floor: listing their request folders"});
}

class SilentNotifier final : public Notifier {
 public:
  void show(std::string_view, std::string_view) override {}
};

// The whole watcher pass (the bus, then the statuses) with two linked tasks whose terminals run:
// passes while nothing waits to be typed, the pass that takes a 200 KB message for a target that
// reads no input (its program in raw mode, busy), and passes while that message waits for it.
void BM_WatcherPassWhileATargetReadsNothing(benchmark::State& st) {
  Home home;
  desktop::test::TerminalFixture f(linked_board(home.at(), 2));
  const std::string token = register_task(f.app(), home.at(), "task-0");
  register_task(f.app(), home.at(), "task-1");
  auto sender = f.start("term-0", desktop::test::sh("exec cat"), std::string("task-0"));
  auto target = f.start("term-1", desktop::test::sh("stty raw -echo; echo busy; exec sleep 3600"),
                        std::string("task-1"));
  if (!sender.status.ok() || !target.status.ok() || !target.out.wait_for("busy")) {
    st.SkipWithError("the terminals did not start");
    return;
  }
  SilentNotifier notifier;
  const auto& clock = system_watcher_clock();
  auto pass_us = [&] {
    const auto a = Clock::now();
    status_watcher_pass(f.app(), f.handle(), clock, notifier);
    return std::chrono::duration<double, std::micro>(Clock::now() - a).count();
  };
  constexpr int passes = 200;
  double idle = 0, stuck = 0, taking = 0;
  for (auto _ : st) {
    for (int i = 0; i < passes; ++i) idle += pass_us();
    std::string body = "line 0";
    while (body.size() < 200'000) body += "\nline " + std::to_string(body.size());
    const fs::path out = home.dir / "home/.kivo/bus/task-0/out";
    kivo::test::write_file(out / "1-1.tmp",
                           "op=send\nto=task-1\ntoken=" + token + "\nmax=540\n\n" + body);
    fs::rename(out / "1-1.tmp", out / "1-1.req");
    taking += pass_us();
    {
      std::lock_guard lock(f.app().bus.mutex);
      if (f.app().bus.value.typing_sends.empty()) st.SkipWithError("the message was not queued");
    }
    for (int i = 0; i < passes; ++i) stuck += pass_us();
  }
  const double n = static_cast<double>(st.iterations());
  idle /= n * passes;
  stuck /= n * passes;
  taking /= n;
  st.counters["idle_us"] = idle;
  st.counters["stuck_us"] = stuck;
  st.counters["taking_us"] = taking;
  kivo::bench::table_row({"watcher pass while a linked target reads nothing", stuck, idle, "us",
                          kivo::bench::Goal::none, 0, "floor: a pass with nothing to type"});
  kivo::bench::table_row({"watcher pass taking 200 KB for a target that reads nothing", taking,
                          idle, "us", kivo::bench::Goal::none, 0,
                          "floor: a pass with nothing to type"});
}

BENCHMARK(BM_SendToTypedLatency)->Iterations(30)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BusPassLinkedTasks)->Arg(50)->Iterations(300)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WatcherPassWhileATargetReadsNothing)->Iterations(1)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
