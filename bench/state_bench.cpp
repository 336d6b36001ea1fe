// Benchmark of the state store: load and save of a board of 50 projects and 5,000 tasks, the save
// beside the floor of writing the same bytes with a plain write, flush, rename and folder flush
// in the same loop, and lookups on the board while it is being saved, beside the same lookups
// while it is not.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench_table.hpp"
#include "kivo/core/board/shared_board.hpp"
#include "kivo/core/board/state_json.hpp"
#include "kivo/core/board/state_store.hpp"

namespace {

using namespace kivo::core;
namespace fs = std::filesystem;

AppState big_board() {
  AppState s;
  for (int p = 0; p < 50; ++p) {
    Project project;
    project.id = "0b6c3f0e-4d2a-4e7b-9c1d-" + std::to_string(100000000000 + p);
    project.name = "Projeto " + std::to_string(p);
    project.location =
        p % 2 ? Location::wsl("Ubuntu-22.04", "/home/ana/src/projeto-" + std::to_string(p))
              : Location::windows("C:\\Users\\ana\\src\\projeto-" + std::to_string(p));
    project.base_branch = "main";
    if (p % 5 == 0) project.repos = {{"api", "main"}, {"web", "develop"}};
    s.projects.push_back(std::move(project));
  }
  for (int t = 0; t < 5000; ++t) {
    const Project& project = s.projects[t % 50];
    Task task;
    task.id = "7f1e2d3c-5b4a-4c9d-8e7f-" + std::to_string(200000000000 + t);
    task.project_id = project.id;
    task.title = "Corrigir a validação do formulário nº " + std::to_string(t);
    task.prompt =
        "Leia o arquivo src/forms/validate.ts e corrija a validação do campo de e-mail; "
        "escreva testes para os casos de borda e rode a suíte inteira antes de terminar.";
    task.branch = "kivo/corrigir-a-validacao-" + std::to_string(t);
    task.worktree =
        project.location.path + project.location.separator() + ".kivo-" + std::to_string(t);
    task.agent = static_cast<Agent>(t % 7);
    task.port = static_cast<std::uint16_t>(3000 + t % 7000);
    task.created_at = 1700000000 + t;
    task.started = t % 3 == 0;
    task.own_session = true;
    if (t % 10 == 0) task.draft = Draft{std::nullopt, false, true};
    task.column = t % 10 == 0 ? "backlog" : "progress";
    task.column_since = 1700000000 + t;
    if (t % 8 == 0)
      task.pr = PrInfo{static_cast<std::uint32_t>(t), PrState::open, "https://example.invalid/pr",
                       1700001000};
    if (t % 25 == 0)
      task.after =
          After{"7f1e2d3c-5b4a-4c9d-8e7f-200000000000", "9fceb02d0ae598e95dc970b74767f19372d61af8"};
    s.tasks.push_back(std::move(task));
  }
  for (int l = 0; l < 100; ++l)
    s.links.push_back({"l" + std::to_string(l), s.tasks[l].id, s.tasks[l + 1].id});
  return s;
}

// A temporary folder for the run.
struct Folder {
  fs::path path;
  Folder() {
    std::string templ = "/tmp/kivo-state-bench-XXXXXX";
    if (!::mkdtemp(templ.data())) throw std::runtime_error("mkdtemp");
    path = templ;
  }
  ~Folder() { fs::remove_all(path); }
};

const AppState& board() {
  static const AppState s = big_board();
  return s;
}

AppState board_copy() { return board(); }

void set_counters(benchmark::State& st, std::size_t bytes) {
  st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * bytes));
  st.counters["file_kib"] = static_cast<double>(bytes) / 1024.0;
}

void BM_LoadState(benchmark::State& st) {
  Folder dir;
  StateFile file(dir.path / "state.json");
  if (!save_state(file, board()).ok()) st.SkipWithError("save failed");
  const std::size_t bytes = fs::file_size(file.path());
  for (auto _ : st) {
    AppState loaded = load_state(file);
    benchmark::DoNotOptimize(loaded);
    if (loaded.tasks.size() != 5000) st.SkipWithError("load gave another board");
  }
  set_counters(st, bytes);
}

// A save beside its floor, in one loop: the same bytes written with one write, a flush, a
// rename and a flush of the folder, as the save makes its rename durable.
void BM_SaveBesideFloor(benchmark::State& st) {
  using clock = std::chrono::steady_clock;
  Folder dir;
  fs::create_directories(dir.path / "floor");
  StateFile file(dir.path / "state.json");
  const std::string text = write_app_state(board());
  const fs::path tmp = dir.path / "floor" / "state.json.tmp";
  const fs::path target = dir.path / "floor" / "state.json";
  std::vector<double> ours, floor, bytes_alone;
  for (auto _ : st) {
    auto start = clock::now();
    if (!save_state(file, board()).ok()) st.SkipWithError("save failed");
    ours.push_back(std::chrono::duration<double, std::milli>(clock::now() - start).count());
    start = clock::now();
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int folder = ::open(tmp.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 || folder < 0 ||
        ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()) ||
        ::fsync(fd) != 0 || ::close(fd) != 0 || ::rename(tmp.c_str(), target.c_str()) != 0 ||
        ::fsync(folder) != 0 || ::close(folder) != 0) {
      st.SkipWithError("plain write failed");
    }
    floor.push_back(std::chrono::duration<double, std::milli>(clock::now() - start).count());
    start = clock::now();
    benchmark::DoNotOptimize(write_app_state(board()));
    bytes_alone.push_back(std::chrono::duration<double, std::milli>(clock::now() - start).count());
  }
  set_counters(st, text.size());
  const double o = kivo::bench::median(ours), f = kivo::bench::median(floor);
  st.counters["save_p50_ms"] = o;
  st.counters["floor_p50_ms"] = f;
  st.counters["ratio"] = f > 0 ? o / f : 0;
  kivo::bench::table_row({"save_state of 5,000 tasks p50 (in process)", o, f, "ms",
                          kivo::bench::Goal::ratio_at_most, 1.3,
                          "floor: write + fsync + rename + folder fsync of the same bytes; "
                          "writing the state to bytes alone takes " +
                              std::to_string(kivo::bench::median(bytes_alone)).substr(0, 4) +
                              " ms"});
}

// A lookup on the board (the lock taken, one record read) while another thread saves the board
// again and again, beside its floor: the same lookup interleaved in the same loop while no save
// runs. The saves' own length is measured in the same run: a lookup that waited for a flush would
// take about as long as a save.
void BM_LookupDuringSaves(benchmark::State& st) {
  using clock = std::chrono::steady_clock;
  Folder dir;
  FileBoard board(StateFile(dir.path / "state.json"), board_copy());
  auto lookup = [&] {
    const auto start = clock::now();
    (void)board.change([](AppState& s) {
      benchmark::DoNotOptimize(s.tasks.front().title.size());
      return false;
    });
    return std::chrono::duration<double, std::micro>(clock::now() - start).count();
  };
  std::vector<double> during, idle, saves;
  for (auto _ : st) {
    std::atomic<bool> saving{true};
    std::atomic<int> saved{0};
    std::thread writer([&] {
      while (saving) {
        const auto start = clock::now();
        if (!board
                 .change([](AppState& s) {
                   s.links_paused = !s.links_paused;
                   return true;
                 })
                 .ok())
          break;
        saves.push_back(std::chrono::duration<double, std::micro>(clock::now() - start).count());
        ++saved;
      }
    });
    while (saved < 3) during.push_back(lookup());
    saving = false;
    writer.join();
    for (int i = 0; i < 50; ++i) idle.push_back(lookup());
  }
  auto p50 = [](std::vector<double> v) {
    if (v.empty()) return 0.0;
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return v[v.size() / 2];
  };
  const double ours = p50(during), floor = p50(idle), save = p50(saves);
  const double worst = during.empty() ? 0 : *std::max_element(during.begin(), during.end());
  st.counters["lookup_p50_us"] = ours;
  st.counters["floor_p50_us"] = floor;
  st.counters["ratio"] = floor > 0 ? ours / floor : 0;
  st.counters["lookup_max_us"] = worst;
  st.counters["save_p50_us"] = save;
  st.counters["max_over_save"] = save > 0 ? worst / save : 0;
  kivo::bench::table_row({"a lookup while the board is saved again and again, p50", ours, floor,
                          "us", kivo::bench::Goal::none, 0,
                          "floor: the same lookup with no save; the slowest lookup took " +
                              std::to_string(static_cast<int>(worst)) + " us, a save " +
                              std::to_string(static_cast<int>(save)) + " us"});
}

// The parts of a save and a load without the disk.
void BM_WriteAppState(benchmark::State& st) {
  std::size_t bytes = 0;
  for (auto _ : st) {
    std::string text = write_app_state(board());
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  set_counters(st, bytes);
}

void BM_ReadAppState(benchmark::State& st) {
  const std::string text = write_app_state(board());
  for (auto _ : st) {
    auto state = read_app_state(text);
    benchmark::DoNotOptimize(state);
  }
  set_counters(st, text.size());
}

BENCHMARK(BM_LoadState)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveBesideFloor)->Unit(benchmark::kMillisecond)->Iterations(40);
BENCHMARK(BM_LookupDuringSaves)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_WriteAppState)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadAppState)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
