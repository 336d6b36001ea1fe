// Terminals end to end, in one run, each figure beside its floor as a ratio: 100 MiB of output
// through the sessions and the bridge to a page client that acknowledges as it receives, for 1
// and for 16 terminals, beside reading the same output from bare pseudo terminals in the same
// process; the round trip of a keystroke through pty_write to its echo on the channel, beside
// the same round trip on a bare pseudo terminal, one after the other; the memory (PSS) of the
// back end and its 20 idle shells beside the back end with none and 20 shells on bare pseudo
// terminals. No command opens a terminal over the bridge yet, so the
// bridge runs in this process and opens them with start_terminal_session (terminal_bridge.hpp); the
// page client talks to it over loopback HTTP and WebSocket as the page does.
//
// Run with no arguments (make bench). "--emit <bytes>" is the output program it starts.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_table.hpp"
#include "page_client.hpp"
#include "terminal_bridge.hpp"

extern char** environ;

namespace {

using namespace kivo::terminal_test;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t total_bytes = 100ull << 20;
constexpr std::size_t line = 64;  // 63 characters and a line feed, which the terminal makes CR LF

std::string self_path() {
  char buf[4096];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : "pty_bench";
}

// --emit: writes `bytes` of text lines to standard output.
int emit(std::uint64_t bytes) {
  std::string block;
  for (std::size_t i = 0; block.size() < 65536; ++i) {
    std::string l = "kivo terminal throughput line " + std::to_string(i % 100000) + " ";
    l.resize(line - 1, '.');
    block += l + '\n';
  }
  while (bytes > 0) {
    const std::size_t n = std::min<std::uint64_t>(bytes, block.size());
    if (::write(1, block.data(), n) != static_cast<ssize_t>(n)) return 1;
    bytes -= n;
  }
  return 0;
}

// What a terminal shows of `bytes` written: every line feed became CR LF.
std::uint64_t shown_bytes(std::uint64_t bytes) { return bytes + bytes / line; }

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The floor: the program's output read in 32 KiB pieces from a bare pseudo terminal.
struct BarePty {
  int master = -1;
  pid_t pid = -1;
  explicit BarePty(const std::vector<std::string>& args) {
    master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ::grantpt(master);
    ::unlockpt(master);
    char name[128];
    ::ptsname_r(master, name, sizeof name);
    winsize size{24, 80, 0, 0};
    ::ioctl(master, TIOCSWINSZ, &size);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, name, O_RDWR, 0);
    posix_spawn_file_actions_adddup2(&fa, 0, 1);
    posix_spawn_file_actions_adddup2(&fa, 0, 2);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::posix_spawn(&pid, argv[0], &fa, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
  }
  ~BarePty() {
    ::close(master);
    if (pid > 0) ::waitpid(pid, nullptr, 0);
  }
  std::uint64_t drain() {
    std::vector<char> buf(32768);
    std::uint64_t got = 0;
    for (;;) {
      const ssize_t n = ::read(master, buf.data(), buf.size());
      if (n > 0) {
        got += static_cast<std::uint64_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      return got;  // EIO: the program ended
    }
  }
};

double floor_throughput(int terminals) {
  const std::uint64_t each = total_bytes / terminals;
  std::vector<std::unique_ptr<BarePty>> ptys;
  const auto start = Clock::now();
  for (int i = 0; i < terminals; ++i)
    ptys.push_back(std::make_unique<BarePty>(
        std::vector<std::string>{self_path(), "--emit", std::to_string(each)}));
  std::vector<std::thread> readers;
  std::atomic<std::uint64_t> got{0};
  for (auto& p : ptys) readers.emplace_back([&, raw = p.get()] { got += raw->drain(); });
  for (auto& r : readers) r.join();
  const double s = seconds_since(start);
  if (got != shown_bytes(each) * terminals) std::fprintf(stderr, "floor: short output\n");
  return static_cast<double>(got) / s;
}

Json open_args(const std::string& id, std::uint32_t channel, std::vector<std::string> args,
               bool task = false) {
  Json a = {{"termId", id},
            {"cols", 80},
            {"rows", 24},
            {"onData", {{"__channel", channel}}},
            {"program", args.front()},
            {"args", std::vector<std::string>(args.begin() + 1, args.end())}};
  if (task) a["taskId"] = "task-" + id;
  return a;
}

double session_throughput(TerminalBridge& bridge, int terminals, bool task, int round) {
  PageClient page(bridge.port(), bridge.token());
  const std::uint64_t each = total_bytes / terminals;
  const auto start = Clock::now();
  for (int i = 0; i < terminals; ++i) {
    const std::string id = "flood-" + std::to_string(round) + "-" + std::to_string(i);
    page.watch(static_cast<std::uint32_t>(i), id, false);
    auto r =
        page.call(open_command, open_args(id, static_cast<std::uint32_t>(i),
                                          {self_path(), "--emit", std::to_string(each)}, task));
    if (r.status != 200) std::fprintf(stderr, "open failed: %s\n", r.body.dump().c_str());
  }
  const bool all = page.wait_until(
      [&] {
        for (int i = 0; i < terminals; ++i)
          if (page.channel_locked(static_cast<std::uint32_t>(i)).received < shown_bytes(each))
            return false;
        return true;
      },
      120s);
  const double s = seconds_since(start);
  if (!all) std::fprintf(stderr, "sessions: short output\n");
  page.wait_for_events("pty-exit", static_cast<std::size_t>(terminals), 10s);
  return static_cast<double>(shown_bytes(each) * terminals) / s;
}

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

constexpr int keystrokes = 1000;

// The round trip of each keystroke through pty_write to its echo on the channel, and the same
// keystroke on a bare pseudo terminal right after it, in ms.
std::pair<std::vector<double>, std::vector<double>> keystrokes_beside_floor(
    TerminalBridge& bridge) {
  BarePty pty({"/bin/cat"});
  PageClient page(bridge.port(), bridge.token());
  page.watch(0, "keys", false);
  page.call(open_command, open_args("keys", 0, {"/bin/cat"}));
  std::vector<double> rtt, floor;
  char buf[256];
  for (int i = 0; i < keystrokes; ++i) {
    const char key = static_cast<char>('a' + i % 26);
    const std::uint64_t before = page.channel(0).received;
    auto start = Clock::now();
    page.call("pty_write", Json{{"id", "keys"}, {"data", std::string(1, key)}});
    page.wait_until([&] { return page.channel_locked(0).received > before; }, 5s);
    rtt.push_back(seconds_since(start) * 1e3);
    start = Clock::now();
    (void)!::write(pty.master, &key, 1);
    for (bool seen = false; !seen;) {
      const ssize_t n = ::read(pty.master, buf, sizeof buf);
      seen = n > 0 && std::find(buf, buf + n, key) != buf + n;
    }
    floor.push_back(seconds_since(start) * 1e3);
  }
  ::kill(pty.pid, SIGKILL);
  page.call("pty_kill", Json{{"id", "keys"}});
  page.wait_for_events("pty-exit", 1, 5s);
  return {rtt, floor};
}

// The proportional set size of a process (its share of every page it maps), in MiB.
double pss_mib(pid_t pid) {
  std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
  for (std::string l; std::getline(rollup, l);)
    if (l.rfind("Pss:", 0) == 0) return std::stod(l.substr(4)) / 1024.0;
  return 0;
}

// The back end with 20 idle shells beside the least that does the same job: the same back end
// with none plus 20 shells on bare pseudo terminals, each counted as its processes' PSS (one
// group after the other, so that neither shares the other's pages).
void memory(TerminalBridge& bridge) {
  constexpr std::uint32_t shells = 20;
  const std::vector<std::string> bash = {"/bin/bash", "--norc", "--noprofile", "-i"};
  PageClient page(bridge.port(), bridge.token());
  std::this_thread::sleep_for(200ms);
  const double none = pss_mib(::getpid());
  for (std::uint32_t i = 0; i < shells; ++i) {
    const std::string id = "idle-" + std::to_string(i);
    page.watch(i, id);
    page.call(open_command, open_args(id, i, bash));
  }
  page.wait_until(
      [&] {
        for (std::uint32_t i = 0; i < shells; ++i)
          if (page.channel_locked(i).received == 0) return false;
        return true;
      },
      10s);
  std::this_thread::sleep_for(500ms);
  double ours = pss_mib(::getpid());
  {
    std::lock_guard lock(bridge.app().sessions->mutex);
    for (const auto& [id, session] : bridge.app().sessions->sessions)
      ours += pss_mib(session->pid());
  }
  kivo::pty::kill_all_sessions(*bridge.app().sessions);
  bridge.app().sessions->wait_until_idle(5s);

  double floor = none;
  {
    std::vector<std::unique_ptr<BarePty>> bare;
    for (std::uint32_t i = 0; i < shells; ++i) bare.push_back(std::make_unique<BarePty>(bash));
    std::vector<char> buf(4096);
    for (auto& p : bare) (void)::read(p->master, buf.data(), buf.size());  // its prompt
    std::this_thread::sleep_for(500ms);
    for (auto& p : bare) floor += pss_mib(p->pid);
  }
  kivo::bench::table_row({"back end and its 20 idle shells (PSS)", ours, floor, "MiB",
                          kivo::bench::Goal::none, 0,
                          "floor: the same back end with none, and 20 shells on bare pseudo "
                          "terminals"});
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--emit") return emit(std::stoull(argv[2]));
  signal(SIGPIPE, SIG_IGN);
  TerminalBridge bridge;
  int round = 0;
  // Nine runs of each after a warm-up, ours and the floor taken alternately, so that the
  // machine's other work weighs on both alike; the medians, and the spread of the ratio of each
  // run to its own floor.
  auto throughput = [&](const char* name, int terminals, bool task, double goal) {
    std::vector<double> floors, ours, ratios;
    // One round of each first, untimed: the first terminals of a kind start threads and warm
    // caches that neither side should pay for in its figures.
    floor_throughput(terminals);
    session_throughput(bridge, terminals, task, round++);
    for (int i = 0; i < 9; ++i) {
      floors.push_back(floor_throughput(terminals) / 1e6);
      ours.push_back(session_throughput(bridge, terminals, task, round++) / 1e6);
      ratios.push_back(ours.back() / floors.back());
    }
    char note[160];
    std::snprintf(note, sizeof note,
                  "floor: bare pseudo terminals in one process; ratio per run %.2f-%.2f",
                  *std::min_element(ratios.begin(), ratios.end()),
                  *std::max_element(ratios.begin(), ratios.end()));
    kivo::bench::table_row({name, kivo::bench::median(ours), kivo::bench::median(floors), "MB/s",
                            goal > 0 ? kivo::bench::Goal::ratio_at_least : kivo::bench::Goal::none,
                            goal, note});
  };
  throughput("100 MiB output, 1 terminal", 1, false, 0.8);
  throughput("100 MiB output, 16 terminals", 16, false, 0.7);
  throughput("100 MiB output, 1 agent terminal (its screen fed)", 1, true, 0.8);
  throughput("100 MiB output, 16 agent terminals (their screens fed)", 16, true, 0.8);

  const auto [keys, floor_keys] = keystrokes_beside_floor(bridge);
  for (double p : {0.5, 0.99}) {
    const double k = percentile(keys, p), f = percentile(floor_keys, p);
    kivo::bench::table_row(
        {std::string("keystroke to echo, p") + std::to_string(static_cast<int>(p * 100)), k, f,
         "ms", p > 0.9 ? kivo::bench::Goal::value_at_most : kivo::bench::Goal::none, 5,
         p > 0.9 ? "" : "floor: the same keystroke on a bare pseudo terminal"});
  }
  memory(bridge);
  return 0;
}
