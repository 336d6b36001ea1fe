// get_state latency over the bridge of a real `kivo --serve`, with no git read in flight and with
// 32 slow ones (a stand-in git that sleeps), each figure beside its floor: set_language, which
// is answered on the thread that delivers the call, timed in the same loop.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "bench_table.hpp"
#include "bridge_connection.hpp"
#include "kivo/core/board/state_json.hpp"
#include "kivo_test/kivo_process.hpp"
#include "kivo_test/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using kivo::bench::Connection;
using kivo::bridge_test::KivoProcess;
using Clock = std::chrono::steady_clock;

// Used both as the number of reader threads and as the number of new lines the start log must gain
// before timing begins. The label printed for the busy figures spells out 32 by hand, so change
// the two together.
constexpr int slow_reads = 32;
constexpr int git_seconds = 10;  // far longer than the timed calls with the reads in flight
constexpr int calls = 400;

std::size_t lines_of(const fs::path& file) {
  if (!fs::exists(file)) return 0;
  const std::string text = kivo::test::read_file(file);
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

struct Percentiles {
  double p50 = 0;
  double p99 = 0;
};

Percentiles of(std::vector<double> us) {
  return {kivo::bench::percentile(us, 0.5), kivo::bench::percentile(us, 0.99)};
}

// `calls` round trips of get_state, each followed by one of the floor, in microseconds.
std::pair<Percentiles, Percentiles> time_calls(Connection& c) {
  std::vector<double> ours, floor;
  // A status other than 200 throws, so a quick error answer ends the run instead of entering the
  // samples as a fast call.
  auto timed = [&](const std::string& command, const std::string& body) {
    const auto start = Clock::now();
    auto [status, size] = c.call(command, body);
    if (status != 200) throw std::runtime_error(command + " answered " + std::to_string(status));
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
  };
  for (int i = 0; i < calls; ++i) {
    ours.push_back(timed("get_state", "{}"));
    floor.push_back(timed("set_language", R"({"lang":"en"})"));
  }
  // With 400 samples a side, p99 rests on about the four slowest calls, so a few stalls are enough
  // to move it.
  return {of(ours), of(floor)};
}

void print(const std::string& label, Percentiles figure, Percentiles floor) {
  kivo::bench::table_row({label + ", p50", figure.p50, floor.p50, "us", kivo::bench::Goal::none, 0,
                          "floor: set_language, answered where the call arrives"});
  kivo::bench::table_row(
      {label + ", p99", figure.p99, floor.p99, "us", kivo::bench::Goal::none, 0, ""});
}

}  // namespace

int main() {
  kivo::test::TempDir root("slow-reads-bench");
  const fs::path bin = root / "bin";
  const fs::path starts = root / "git-starts";
  fs::create_directories(bin);
  // The script logs its start before it sleeps, so a new line in the log means that a git is
  // already running with its whole sleep still to come.
  kivo::test::write_file(bin / "git", "#!/bin/sh\necho \"$*\" >> '" + starts.string() +
                                          "'\nsleep " + std::to_string(git_seconds) +
                                          "\necho main\n");
  fs::permissions(bin / "git", fs::perms::owner_all);
  for (const char* d : {"repo", "scratch", "home", "runtime"}) fs::create_directories(root / d);
  fs::permissions(root / "runtime", fs::perms::owner_all);
  kivo::core::AppState state;
  kivo::core::Project project;
  project.id = "p1";
  project.name = "app";
  project.location = kivo::core::Location::local((root / "repo").string());
  project.base_branch = "main";
  state.projects = {project};
  kivo::test::write_file(root / "data" / "state.json", kivo::core::write_app_state(state));

  const char* path = std::getenv("PATH");
  KivoProcess kivo(KIVO_EXE, root / "scratch",
                   {{"KIVO_DATA_DIR", (root / "data").string()},
                    {"HOME", (root / "home").string()},
                    {"XDG_RUNTIME_DIR", (root / "runtime").string()},
                    {"XDG_DATA_HOME", (root / "xdg-data").string()},
                    {"DISPLAY", std::nullopt},
                    {"WAYLAND_DISPLAY", std::nullopt},
                    {"PATH", bin.string() + ":" + (path ? path : "/usr/bin:/bin")}});
  kivo.start();
  if (!kivo.wait_for_address()) {
    std::fprintf(stderr, "kivo did not start: %s\n", kivo.err().c_str());
    return 1;
  }
  Connection c(kivo.port(), kivo.token());
  time_calls(c);  // warm-up
  const auto [idle, floor_idle] = time_calls(c);

  // Starts logged so far are subtracted: with 2 lines here, the wait below ends at 34.
  const std::size_t before = lines_of(starts);
  // The reads go through kivo.call on their own threads, leaving the connection c to the timed
  // calls alone.
  std::vector<std::thread> reads;
  for (int i = 0; i < slow_reads; ++i)
    reads.emplace_back([&] { kivo.call("list_branches", R"({"projectId":"p1"})"); });
  while (lines_of(starts) < before + slow_reads)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const auto timed_from = Clock::now();
  const auto [busy, floor_busy] = time_calls(c);
  // Compares the length of the timed run with one sleep: 3 s of calls gives true, 11 s gives false
  // and prints the note below the figures.
  const bool in_flight = Clock::now() - timed_from < std::chrono::seconds(git_seconds);

  print("get_state, no read in flight", idle, floor_idle);
  print("get_state, 32 slow reads in flight", busy, floor_busy);
  if (!in_flight) std::printf("(the slow reads ended before the timed calls did)\n");
  // Joined before the stop, so each read gets its answer from a running process; destroying a
  // thread that is still joinable would terminate the program.
  for (auto& t : reads) t.join();
  kivo.stop();
  return 0;
}
