// A real `kivo --serve` on a board of 50 projects and 5,000 tasks, each figure beside its floor
// measured in the same loop: the start to the first get_state answered and get_state itself
// (floor: floor_server, a minimal C server that reads the same bytes and sends them over
// loopback), a change, save_settings (floor: write, fsync, rename and folder fsync of the same
// bytes), and the set_language and unknown-command round trips; then the threads while idle and
// the resident memory after 1,000 get_state and after the review panel's heavy reads of a task
// with 5,000 changed files.
//
// Run with no arguments (make bench).
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <memory>
#include <thread>

#include "bench_table.hpp"
#include "bridge_connection.hpp"
#include "kivo/core/board/state_json.hpp"
#include "kivo_test/git_fixture.hpp"
#include "kivo_test/kivo_process.hpp"
#include "kivo_test/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using kivo::bench::Connection;
using kivo::bench::Goal;
using kivo::bench::median;
using kivo::bench::table_row;
using kivo::bridge_test::KivoProcess;
using Clock = std::chrono::steady_clock;
using Json = nlohmann::ordered_json;

constexpr int changed_files = 5000;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

kivo::core::AppState large_board(const fs::path& repo, const fs::path& worktree) {
  kivo::core::AppState s;
  for (int p = 0; p < 50; ++p) {
    kivo::core::Project project;
    project.id = "project-" + std::to_string(p);
    project.name = "Project " + std::to_string(p);
    project.location = p == 0 ? kivo::core::Location::local(repo.string())
                              : kivo::core::Location::wsl("Ubuntu", "/home/me/src/" + project.id);
    project.base_branch = "main";
    s.projects.push_back(project);
    for (int t = 0; t < 100; ++t) {
      kivo::core::Task task;
      task.id = project.id + "-task-" + std::to_string(t);
      task.project_id = project.id;
      task.title = "Corrigir a validação do formulário nº " + std::to_string(t);
      task.prompt =
          "Leia o arquivo src/forms/validate.ts e corrija a validação do campo de e-mail; "
          "escreva testes para os casos de borda e rode a suíte inteira antes de terminar.";
      task.branch = "kivo/part-" + std::to_string(t);
      task.worktree = p == 0 && t == 0 ? worktree.string() : "/home/me/.kivo/worktrees/" + task.id;
      task.port = static_cast<std::uint16_t>(3000 + t);
      task.created_at = 1767000000;
      task.column = "progress";
      task.column_since = 1767000000;
      s.tasks.push_back(task);
    }
  }
  return s;
}

// A data folder with a state file, and the environment kivo runs with.
struct DataDir {
  fs::path root;
  fs::path data;
  DataDir(const fs::path& at, const kivo::core::AppState& board) : root(at), data(at / "data") {
    kivo::test::write_file(data / "state.json", kivo::core::write_app_state(board));
    fs::create_directories(root / "scratch");
    fs::create_directories(root / "runtime");
    fs::permissions(root / "runtime", fs::perms::owner_all);
  }
  std::map<std::string, std::optional<std::string>> env() const {
    return {{"KIVO_DATA_DIR", data.string()},
            {"XDG_RUNTIME_DIR", (root / "runtime").string()},
            {"DISPLAY", std::nullopt},
            {"WAYLAND_DISPLAY", std::nullopt}};
  }
};

// Waits for the first line of the process's output, looking every 200 µs.
bool wait_started(KivoProcess& p) {
  const auto give_up = Clock::now() + std::chrono::seconds(30);
  while (p.out().find('\n') == std::string::npos) {
    if (Clock::now() > give_up || p.exited()) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return p.wait_for_address();
}

// From the start of the process to its address printed and to its first get_state answered,
// in ms.
struct StartTimes {
  double address = 0;
  double answered = 0;
};

StartTimes start_to_first_answer(const fs::path& exe, const DataDir& dir,
                                 std::vector<std::string> args) {
  KivoProcess p(exe, dir.root / "scratch", dir.env(), std::move(args));
  const auto start = Clock::now();
  p.start();
  if (!wait_started(p)) throw std::runtime_error("did not start: " + p.err());
  const double address = ms_since(start);
  Connection c(p.port(), p.token());
  auto [status, size] = c.call("get_state", "{}");
  const double answered = ms_since(start);
  if (status != 200) throw std::runtime_error("get_state answered " + std::to_string(status));
  p.stop();
  return {address, answered};
}

void start_rows(const DataDir& big, const DataDir& empty) {
  struct Board {
    const DataDir& dir;
    const char* figure;
    double goal;
    std::vector<double> ours, address, floor;
  } boards[] = {{big, "start to the first get_state, 5,000 tasks (median)", 40, {}, {}, {}},
                {empty, "start to the first get_state, empty board (median)", 20, {}, {}, {}}};
  for (int round = 0; round < 8; ++round) {
    for (Board& b : boards) {
      const std::string file = (b.dir.data / "state.json").string();
      b.floor.push_back(start_to_first_answer(FLOOR_SERVER, b.dir, {file}).answered);
      const StartTimes ours = start_to_first_answer(KIVO_EXE, b.dir, {"--serve"});
      b.ours.push_back(ours.answered);
      b.address.push_back(ours.address);
    }
  }
  for (const Board& b : boards) {
    char note[160];
    std::snprintf(note, sizeof note,
                  "floor: a minimal C server reading and sending the same file; kivo printed "
                  "its address after %.1f ms",
                  median(b.address));
    table_row({b.figure, median(b.ours), median(b.floor), "ms", Goal::value_at_most, b.goal, note});
  }
}

std::size_t proc_field(pid_t pid, const char* name) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  const std::string key = std::string(name) + ":";
  for (std::string l; std::getline(status, l);)
    if (l.rfind(key, 0) == 0) return std::stoul(l.substr(key.size()));
  return 0;
}
double resident_mib(pid_t pid) { return static_cast<double>(proc_field(pid, "VmRSS")) / 1024.0; }
double peak_mib(pid_t pid) { return static_cast<double>(proc_field(pid, "VmHWM")) / 1024.0; }

// The resident memory once the load is over and the back end has had two seconds to settle.
double settled_mib(pid_t pid) {
  std::this_thread::sleep_for(std::chrono::seconds(2));
  return resident_mib(pid);
}
std::size_t threads_of(pid_t pid) { return proc_field(pid, "Threads"); }

// The threads once the blocking pool's idle threads have ended (5 s idle), or after 15 s.
std::size_t idle_threads(pid_t pid) {
  std::size_t last = threads_of(pid);
  for (int i = 0; i < 60; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    const std::size_t now = threads_of(pid);
    if (i >= 24 && now == last) break;  // steady for a second after the idle limit
    last = now;
  }
  return last;
}

// `calls` round trips from `connections` connections at once; the most threads seen meanwhile.
std::size_t in_parallel(const KivoProcess& kivo, int connections, int calls,
                        const std::vector<std::pair<std::string, std::string>>& commands) {
  std::atomic<bool> done{false};
  std::size_t most = 0;
  std::thread watcher([&] {
    while (!done) {
      most = std::max(most, threads_of(kivo.pid()));
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  std::vector<std::thread> clients;
  for (int i = 0; i < connections; ++i) {
    clients.emplace_back([&, i] {
      Connection c(kivo.port(), kivo.token());
      for (int n = i; n < calls; n += connections) {
        const auto& [command, body] = commands[static_cast<std::size_t>(n) % commands.size()];
        if (c.call(command, body).first != 200)
          std::fprintf(stderr, "%s failed\n", command.c_str());
      }
    });
  }
  for (auto& t : clients) t.join();
  done = true;
  watcher.join();
  return most;
}

// The floor's write of a state file: the bytes, a flush, a rename and a flush of the folder.
void write_flush_rename(const fs::path& folder, const std::string& text) {
  const fs::path tmp = folder / "state.json.tmp";
  const fs::path target = folder / "state.json";
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 || dir < 0 ||
      ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()) ||
      ::fsync(fd) != 0 || ::close(fd) != 0 || ::rename(tmp.c_str(), target.c_str()) != 0 ||
      ::fsync(dir) != 0 || ::close(dir) != 0)
    throw std::runtime_error("plain write failed");
}

// A worktree of the project with every one of its 5,000 files changed.
struct BigTask {
  kivo::test::GitSandbox sb;
  fs::path project = sb.repo("project", false);
  fs::path task = sb / "task";
  BigTask() {
    for (int i = 0; i < changed_files; ++i)
      kivo::test::write_file(project / "src" / ("file" + std::to_string(i) + ".txt"), "line\n");
    sb.git(project, {"add", "-A"});
    sb.git(project, {"commit", "-q", "-m", "files"});
    sb.git(project, {"worktree", "add", "-q", "-b", "kivo/t", task.string(), "main"});
    for (int i = 0; i < changed_files; ++i)
      kivo::test::write_file(task / "src" / ("file" + std::to_string(i) + ".txt"), "line\nmore\n");
  }
};

void running_rows(const DataDir& big) {
  KivoProcess kivo(KIVO_EXE, big.root / "scratch", big.env());
  kivo.start();
  if (!kivo.wait_for_address()) throw std::runtime_error("kivo did not start: " + kivo.err());
  Connection c(kivo.port(), kivo.token());
  const pid_t pid = kivo.pid();

  // One answer, kept as the floor server's body.
  const auto first = kivo.call("get_state");
  const Json state = Json::parse(first.body);
  const fs::path floor_folder = big.root / "floor";
  fs::create_directories(floor_folder);
  kivo::test::write_file(floor_folder / "answer.json", first.body);
  KivoProcess floor(FLOOR_SERVER, big.root / "scratch", {},
                    {(floor_folder / "answer.json").string()});
  floor.start();
  if (!floor.wait_for_address()) throw std::runtime_error("the floor server did not start");
  Connection floor_c(floor.port(), "floor");

  table_row({"threads while idle, after start", static_cast<double>(idle_threads(pid)), 0, "",
             Goal::value_at_most, 24, ""});

  std::vector<double> ours, base;
  for (int i = 0; i < 300; ++i) {
    auto t = Clock::now();
    c.call("get_state", "{}");
    ours.push_back(ms_since(t));
    t = Clock::now();
    floor_c.call("get_state", "{}");
    base.push_back(ms_since(t));
  }
  table_row({"get_state p50, 5,000 tasks (" + std::to_string(first.body.size() / 1024) + " KiB)",
             median(ours), median(base), "ms", Goal::ratio_at_most, 3,
             "floor: the same bytes sent over loopback by a minimal C server"});

  // A change: save_settings, beside the plain write of the state file's bytes; then the first
  // get_state after it, whose published copy and lists were made while the change was flushed.
  ours.clear();
  base.clear();
  std::vector<double> after_change, after_change_floor;
  Json settings = state["settings"];
  for (int i = 0; i < 60; ++i) {
    settings["install_deps"] = i % 2 == 0;
    auto t = Clock::now();
    auto [status, size] = c.call("save_settings", Json{{"settings", settings}}.dump());
    ours.push_back(ms_since(t));
    if (status != 200) throw std::runtime_error("save_settings failed");
    const std::string text = kivo::test::read_file(big.data / "state.json");
    t = Clock::now();
    write_flush_rename(floor_folder, text);
    base.push_back(ms_since(t));
    t = Clock::now();
    c.call("get_state", "{}");
    after_change.push_back(ms_since(t));
    t = Clock::now();
    floor_c.call("get_state", "{}");
    after_change_floor.push_back(ms_since(t));
  }
  table_row({"a change (save_settings) p50", median(ours), median(base), "ms", Goal::ratio_at_most,
             1.3, "floor: write + fsync + rename + folder fsync"});
  table_row({"get_state p50 right after a change", median(after_change), median(after_change_floor),
             "ms", Goal::ratio_at_most, 3,
             "floor: the same bytes sent over loopback; the copy for readers, its lists and "
             "handles are made while the change is flushed"});

  ours.clear();
  base.clear();
  for (int i = 0; i < 1000; ++i) {
    auto t = Clock::now();
    c.call("set_language", R"({"lang":"en"})");
    ours.push_back(ms_since(t) * 1000);
    t = Clock::now();
    c.call("no_such_cmd", "{}");
    base.push_back(ms_since(t) * 1000);
  }
  table_row({"set_language p50 (floor: an unknown command, 404)", median(ours), median(base), "us",
             Goal::none, 0, ""});

  // Memory: 1,000 get_state from eight connections at once, then the review panel's reads.
  const double before = resident_mib(pid);
  const std::size_t busy = in_parallel(kivo, 8, 1000, {{"get_state", "{}"}});
  const double after_states = settled_mib(pid);
  table_row({"resident memory after 1,000 get_state", after_states, 0, "MiB", Goal::value_at_most,
             100,
             "8 connections at once; before: " + std::to_string(static_cast<int>(before)) +
                 " MiB, peak: " + std::to_string(static_cast<int>(peak_mib(pid))) + " MiB"});
  const std::string task = R"({"taskId":"project-0-task-0"})";
  const std::string project = R"({"projectId":"project-0"})";
  const std::size_t busy_reads = in_parallel(kivo, 8, 200,
                                             {{"task_changes", task},
                                              {"task_diff", task},
                                              {"list_branches", project},
                                              {"get_state", "{}"}});
  table_row({"resident memory after 200 heavy reads (5,000 changed files)", settled_mib(pid), 0,
             "MiB", Goal::value_at_most, 100,
             "task_changes, task_diff, list_branches, get_state; peak: " +
                 std::to_string(static_cast<int>(peak_mib(pid))) + " MiB"});
  table_row({"threads under load (most seen)", static_cast<double>(std::max(busy, busy_reads)), 0,
             "", Goal::none, 0, ""});
  table_row({"threads while idle, after the load", static_cast<double>(idle_threads(pid)), 0, "",
             Goal::value_at_most, 24, ""});
  floor.stop();
  kivo.stop();
}

}  // namespace

int main() {
  std::signal(SIGPIPE, SIG_IGN);
  try {
    BigTask fixture;
    kivo::test::TempDir root("bridge-bench");
    const DataDir big(root / "big", large_board(fixture.project, fixture.task));
    const DataDir empty(root / "empty", kivo::core::AppState{});
    std::printf("state.json of 5,000 tasks: %ju KiB\n",
                static_cast<std::uintmax_t>(fs::file_size(big.data / "state.json") / 1024));
    start_rows(big, empty);
    running_rows(big);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bridge_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
