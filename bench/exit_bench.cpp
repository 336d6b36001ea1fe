// The exit of a real `kivo --serve` with 500 open terminals (login shells opened by the page with
// open_shell, each at its prompt): from SIGTERM to the process gone, beside the floor measured in
// the same run, shells_floor, a minimal C program holding 500 of the same shells in bare pseudo
// terminals and ending them together. The bench is the subreaper of both, so it also sees when
// the last shell is gone.
//
// Run with no arguments (make bench).
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_table.hpp"
#include "kivo/core/board/state_json.hpp"
#include "kivo_test/kivo_process.hpp"
#include "kivo_test/live_children.hpp"
#include "kivo_test/temp_dir.hpp"
#include "page_client.hpp"

namespace {

namespace fs = std::filesystem;
using kivo::bridge_test::KivoProcess;
using kivo::terminal_test::Json;
using kivo::terminal_test::PageClient;
using Clock = std::chrono::steady_clock;

constexpr int terminals = 500;
constexpr int rounds = 3;
const char* const shell = "/bin/bash";

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Exit {
  double gone = 0;        // SIGTERM to the process reaped, ms
  double last_shell = 0;  // SIGTERM to no shell of it alive, ms
};

// SIGTERM, then the times to the process gone and to every process it left gone.
Exit end(KivoProcess& p) {
  const auto start = Clock::now();
  const int status = p.stop(SIGTERM);
  Exit e{ms_since(start), 0};
  if (status != 0) throw std::runtime_error("the exit answered " + std::to_string(status));
  while (!kivo::test::live_children().empty()) {
    if (ms_since(start) > 10000) throw std::runtime_error("shells left alive after the exit");
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  e.last_shell = ms_since(start);
  return e;
}

struct Run {
  fs::path root, data, home, project;
  explicit Run(const fs::path& at)
      : root(at), data(at / "data"), home(at / "home"), project(at / "project") {
    for (const auto& d : {data, home, project, root / "scratch", root / "runtime"})
      fs::create_directories(d);
    fs::permissions(root / "runtime", fs::perms::owner_all);
    kivo::core::AppState s;
    kivo::core::Project p;
    p.id = "p1";
    p.name = "project";
    p.location = kivo::core::Location::local(project.string());
    p.base_branch = "main";
    s.projects.push_back(p);
    std::ofstream(data / "state.json") << kivo::core::write_app_state(s);
  }
  std::map<std::string, std::optional<std::string>> env() const {
    return {{"KIVO_DATA_DIR", data.string()}, {"XDG_RUNTIME_DIR", (root / "runtime").string()},
            {"HOME", home.string()},          {"SHELL", shell},
            {"DISPLAY", std::nullopt},        {"WAYLAND_DISPLAY", std::nullopt}};
  }
};

// kivo with `terminals` shells opened by a page, each at its prompt, then its exit.
Exit kivo_exit(const Run& run) {
  KivoProcess kivo(KIVO_EXE, run.root / "scratch", run.env());
  kivo.start();
  if (!kivo.wait_for_address()) throw std::runtime_error("kivo did not start: " + kivo.err());
  {
    PageClient page(kivo.port(), kivo.token());
    for (std::uint32_t i = 0; i < terminals; ++i) {
      const std::string id = "shell-" + std::to_string(i);
      page.watch(i, id, false);
      const auto reply = page.call("open_shell", Json{{"projectId", "p1"},
                                                      {"termId", id},
                                                      {"cols", 80},
                                                      {"rows", 24},
                                                      {"onData", {{"__channel", i}}}});
      if (reply.status != 200) throw std::runtime_error("open_shell: " + reply.body.dump());
    }
    const bool prompts = page.wait_until(
        [&] {
          for (std::uint32_t i = 0; i < terminals; ++i)
            if (page.channel_locked(i).received == 0) return false;
          return true;
        },
        std::chrono::seconds(60));
    if (!prompts) throw std::runtime_error("not every shell printed its prompt");
    const Exit e = end(kivo);
    page.wait_for_close(std::chrono::seconds(5));
    return e;
  }
}

// The floor: the same shells in bare pseudo terminals of a minimal program, ended together.
Exit floor_exit(const Run& run) {
  KivoProcess floor(SHELLS_FLOOR, run.root / "scratch", run.env(),
                    {std::to_string(terminals), shell, "-l"});
  floor.start();
  const auto give_up = Clock::now() + std::chrono::seconds(60);
  while (floor.out().find("ready\n") == std::string::npos) {
    if (Clock::now() > give_up || floor.exited())
      throw std::runtime_error("the floor did not start: " + floor.err());
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return end(floor);
}

}  // namespace

int main() {
  std::signal(SIGPIPE, SIG_IGN);
  try {
    if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) throw std::runtime_error("no subreaper");
    kivo::test::TempDir root("exit-bench");
    const Run run(root.path());
    std::vector<double> ours, ours_last, floor, floor_last;
    for (int r = 0; r < rounds; ++r) {
      const Exit o = kivo_exit(run);
      ours.push_back(o.gone);
      ours_last.push_back(o.last_shell);
      const Exit f = floor_exit(run);
      floor.push_back(f.gone);
      floor_last.push_back(f.last_shell);
    }
    using kivo::bench::median;
    char note[200];
    std::snprintf(note, sizeof note,
                  "floor: %d shells in bare pseudo terminals ended together by a minimal C "
                  "program; the last of kivo's shells was gone after %.0f ms, the floor's after "
                  "%.0f ms",
                  terminals, median(ours_last), median(floor_last));
    kivo::bench::table_row({"exit with 500 open terminals, SIGTERM to the process gone (median)",
                            median(ours), median(floor), "ms", kivo::bench::Goal::value_at_most,
                            2000, note});
  } catch (const std::exception& e) {
    std::fprintf(stderr, "exit_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
