// A keystroke's echo while other terminals flood output, each figure beside its floor as a
// ratio: the round trip of a keystroke through pty_write to its echo on the page's channel,
// p50 and p99, with 0, 10 and 50 terminals of the same page printing without end, beside the
// same keystrokes with the terminal alone. All terminals share the page's one socket, as the
// page's tabs do; the page client acknowledges each terminal's output as it reads, as the
// page's terminal panes do. The bridge runs in this process (terminal_bridge.hpp).
//
// Run with no arguments (make bench).
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "bench_table.hpp"
#include "page_client.hpp"
#include "terminal_bridge.hpp"

namespace {

using namespace kivo::terminal_test;
using Clock = std::chrono::steady_clock;

constexpr int keystrokes = 400;
// The keystroke terminal's channel; the flooding terminals take 1, 2, …
constexpr std::uint32_t keys_channel = 0;

Json open_args(const std::string& id, std::uint32_t channel, const std::string& program,
               std::vector<std::string> args) {
  return Json{{"termId", id},       {"cols", 120},
              {"rows", 40},         {"onData", {{"__channel", channel}}},
              {"program", program}, {"args", args}};
}

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

// The echo times of `keystrokes` keystrokes, in ms, while `flooding` other terminals of the page
// print without end.
std::vector<double> echoes(TerminalBridge& bridge, int flooding, int round) {
  PageClient page(bridge.port(), bridge.token());
  const std::string keys = "keys-" + std::to_string(round);
  page.watch(keys_channel, keys, false);
  page.call(open_command, open_args(keys, keys_channel, "/bin/cat", {}));
  std::vector<std::string> floods;
  for (int i = 0; i < flooding; ++i) {
    const std::string id = "flood-" + std::to_string(round) + "-" + std::to_string(i);
    const auto channel = static_cast<std::uint32_t>(i + 1);
    page.watch(channel, id, false);
    page.call(open_command,
              open_args(id, channel, "/bin/sh",
                        {"-c", "yes 'flooding terminal output line, as a build log prints it'"}));
    floods.push_back(id);
  }
  // Every flood is running before the first keystroke.
  page.wait_until(
      [&] {
        for (int i = 0; i < flooding; ++i)
          if (page.channel_locked(static_cast<std::uint32_t>(i + 1)).received < (1u << 20))
            return false;
        return true;
      },
      60s);
  std::vector<double> ms;
  for (int i = 0; i < keystrokes; ++i) {
    const std::uint64_t before = page.channel(keys_channel).received;
    const auto start = Clock::now();
    page.call("pty_write", Json{{"id", keys}, {"data", std::string(1, 'a' + i % 26)}});
    if (!page.wait_until([&] { return page.channel_locked(keys_channel).received > before; },
                         10s)) {
      std::fprintf(stderr, "a keystroke's echo never came\n");
      break;
    }
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  kivo::pty::kill_all_sessions(*bridge.app().sessions);
  bridge.app().sessions->wait_until_idle(10s);
  return ms;
}

}  // namespace

int main() {
  signal(SIGPIPE, SIG_IGN);
  TerminalBridge bridge;
  int round = 0;
  const auto alone = echoes(bridge, 0, round++);
  if (alone.empty()) return 1;
  const double alone_p50 = percentile(alone, 0.5), alone_p99 = percentile(alone, 0.99);
  for (const int flooding : {0, 10, 50}) {
    const auto ms = echoes(bridge, flooding, round++);
    if (ms.empty()) return 1;
    const std::string beside = ", " + std::to_string(flooding) + " flooding terminals";
    kivo::bench::table_row({"keystroke echo, p50" + beside, percentile(ms, 0.5), alone_p50, "ms",
                            kivo::bench::Goal::none, 0,
                            "floor: the same terminal alone, measured first"});
    kivo::bench::table_row({"keystroke echo, p99" + beside, percentile(ms, 0.99), alone_p99, "ms",
                            kivo::bench::Goal::value_at_most, 50, ""});
  }
  return 0;
}
