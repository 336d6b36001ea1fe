// Shutdown: killing every session of twenty open shells ends them all, with their background
// jobs, and every thread of the sessions; so it does for three hundred terminals, together and
// within the two seconds an exit has.
#include <regex>

#include <gtest/gtest.h>

#include "pty_recorder.hpp"

namespace kivo::pty {
namespace {

using namespace test;

// Adds to `pids` the background job each output announces ("bg=<pid>"), once it shows.
void read_background_jobs(const std::vector<Recorder*>& outputs, std::vector<pid_t>& pids) {
  for (auto* out : outputs) {
    std::smatch m;
    std::string text;
    ASSERT_TRUE(eventually([&] {
      text = out->output();
      return std::regex_search(text, m, std::regex("bg=([0-9]+)\r\n"));
    })) << text;
    pids.push_back(std::stoi(m[1]));
  }
}

// After every session was killed and the registry went idle: each output saw its program exit,
// and none of `programs` runs any more.
void expect_all_gone(const std::vector<Recorder*>& outputs, const std::vector<pid_t>& programs) {
  for (auto* out : outputs) EXPECT_TRUE(out->exited());
  // A SIGKILL lands when the program is next scheduled, which can be a moment later.
  for (pid_t pid : programs) EXPECT_TRUE(eventually([&] { return !process_running(pid); })) << pid;
}

TEST(Shutdown, KillingAllOfTwentyShellsEndsEveryProgramAndEveryThread) {
  Sessions s;
  std::vector<pid_t> programs;
  std::vector<Recorder*> outputs;
  for (int i = 0; i < 20; ++i) {
    const std::string id = "shell-" + std::to_string(i);
    auto t = s.spawn(id, interactive_bash());
    ASSERT_TRUE(t.status.ok()) << t.status.error();
    ASSERT_TRUE(s.write(id, "sleep 1000 & echo bg=$!\n").ok());
    programs.push_back(s.pid(id));
    outputs.push_back(&t.out);
  }
  ASSERT_NO_FATAL_FAILURE(read_background_jobs(outputs, programs));
  kill_all_sessions(*s.registry);
  ASSERT_TRUE(s.registry->wait_until_idle(10s));
  expect_all_gone(outputs, programs);
}

TEST(Shutdown, KillingAllOfThreeHundredTerminalsEndsThemTogetherWithinTwoSeconds) {
  constexpr int terminals = 300;
  Sessions s;
  std::vector<Recorder*> outputs;
  for (int i = 0; i < terminals; ++i) {
    // Job control on: the background job gets a process group of its own, so only the look
    // at the session's members reaches it.
    auto t = s.spawn("t-" + std::to_string(i), sh("set -m; sleep 1000 & echo bg=$!; wait"));
    ASSERT_TRUE(t.status.ok()) << t.status.error();
    outputs.push_back(&t.out);
  }
  std::vector<pid_t> background;
  ASSERT_NO_FATAL_FAILURE(read_background_jobs(outputs, background));
  kill_all_sessions(*s.registry);
  EXPECT_TRUE(s.registry->wait_until_idle(2s));
  ASSERT_TRUE(s.registry->wait_until_idle(10s));
  expect_all_gone(outputs, background);
}

}  // namespace
}  // namespace kivo::pty
