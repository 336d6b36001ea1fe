// start_terminal_session: the order of the task records, the output and the end around a real
// program, and the undo of a failed start.
#include "kivo/pty/terminal_start.hpp"

#include <gtest/gtest.h>

#include "pty_recorder.hpp"

namespace kivo::pty {
namespace {

using namespace test;

// One log of every call, in order, from the task records, the channel and the event sink.
struct Log {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> entries;
  void add(std::string entry) {
    std::lock_guard lock(mutex);
    entries.push_back(std::move(entry));
    changed.notify_all();
  }
  bool wait_for(const std::string& entry) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 10s, [&] {
      return std::find(entries.begin(), entries.end(), entry) != entries.end();
    });
  }
  std::vector<std::string> snapshot() {
    std::lock_guard lock(mutex);
    return entries;
  }
};

struct FakeRecords : TaskTerminalRecords {
  explicit FakeRecords(Log& log) : log(log) {}
  void register_records() override { log.add("register"); }
  void undo_registration() override { log.add("undo"); }
  void on_output(std::string_view chunk) override { log.add("task:" + std::string(chunk)); }
  void on_exit() override { log.add("task-exit"); }
  Log& log;
};

struct FakeChannel : OutputChannel {
  explicit FakeChannel(Log& log) : log(log) {}
  bool send_bytes(std::string_view bytes, GiveBack) override {
    log.add("page:" + std::string(bytes));
    return true;
  }
  Log& log;
};

struct FakeEvents : EventSink {
  explicit FakeEvents(Log& log) : log(log) {}
  void pty_exit(std::string_view id, std::optional<std::uint32_t> code) override {
    log.add("pty-exit " + std::string(id) + " " + (code ? std::to_string(*code) : "null"));
  }
  Log& log;
};

struct StartFixture {
  Log log;
  Sessions s;
  Status start(const std::string& id, const core::AgentLaunch& launch, bool task = true) {
    return start_terminal_session(s.registry, s.early_closed, std::make_shared<FakeEvents>(log), id,
                                  launch, 80, 24, std::make_shared<FakeChannel>(log),
                                  task ? std::make_shared<FakeRecords>(log) : nullptr);
  }
};

// The reader and the waiter do not wait for each other: the last output may come after the end.
std::vector<std::string> only(const std::vector<std::string>& log, std::string_view a,
                              std::string_view b) {
  std::vector<std::string> kept;
  for (const auto& e : log)
    if (e.rfind(a, 0) == 0 || e.rfind(b, 0) == 0) kept.push_back(e);
  return kept;
}

// The page first: the task's records (its screen, its activity) never hold the output back.
TEST(StartTerminalSession, EachChunkGoesToThePageThenToTheTaskAndTheEndSendsPtyExitFirst) {
  StartFixture f;
  ASSERT_TRUE(f.start("t", sh("printf one; exit 4")).ok());
  ASSERT_TRUE(f.log.wait_for("task-exit"));
  ASSERT_TRUE(f.log.wait_for("page:one"));
  // The task takes its chunk on the screen's own thread, possibly after the end.
  ASSERT_TRUE(f.log.wait_for("task:one"));
  const auto log = f.log.snapshot();
  EXPECT_EQ(log.front(), "register");
  EXPECT_EQ(only(log, "task:", "page:"), (std::vector<std::string>{"page:one", "task:one"}));
  EXPECT_EQ(only(log, "pty-exit", "task-exit"),
            (std::vector<std::string>{"pty-exit t 4", "task-exit"}));
}

TEST(StartTerminalSession, WithoutATaskOnlyThePageAndTheEventHearOfIt) {
  StartFixture f;
  ASSERT_TRUE(f.start("t", sh("printf one"), false).ok());
  ASSERT_TRUE(f.log.wait_for("pty-exit t 0"));
  ASSERT_TRUE(f.log.wait_for("page:one"));
  EXPECT_EQ(f.log.snapshot().size(), 2u);
}

TEST(StartTerminalSession, ARefusedOpenLeavesTheTaskRecordsAlone) {
  StartFixture f;
  ASSERT_TRUE(f.start("live", sh("exec sleep 30"), false).ok());
  auto dup = f.start("live", sh("true"));
  ASSERT_FALSE(dup.ok());
  EXPECT_EQ(dup.error(), "terminal live is already open");
  kill_terminal(*f.s.registry, *f.s.early_closed, "gone");
  auto early = f.start("gone", sh("true"));
  ASSERT_FALSE(early.ok());
  EXPECT_EQ(early.error(), "terminal gone was closed before it started");
  EXPECT_EQ(f.log.snapshot(), std::vector<std::string>{}) << "nothing registered, nothing undone";
}

TEST(StartTerminalSession, AFailedSpawnUndoesTheRegistrationAndAnswersItsText) {
  StartFixture f;
  auto failed = f.start("t", core::AgentLaunch{.program = "kivo-no-such-program"});
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "could not start kivo-no-such-program");
  EXPECT_EQ(f.log.snapshot(), (std::vector<std::string>{"register", "undo"}));
}

}  // namespace
}  // namespace kivo::pty
