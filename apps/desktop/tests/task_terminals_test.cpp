// A task's agent terminal and its records: registration, the output hook feeding the activity
// and the screen, the end's clean-up to "idle", a reopened terminal, and failed or refused opens
// that leave the records of a live terminal alone.
#include <gtest/gtest.h>

#include "kivo_test/reference_screen.hpp"
#include "terminal_fixture.hpp"

namespace kivo::desktop {
namespace {

using namespace test;

TEST(TaskTerminal, IsRegisteredWithAFreshActivityAndAScreenThatItsOutputFeeds) {
  TerminalFixture f;
  auto t = f.start("term-a", sh("printf 'hello\\nscreen'; exec sleep 30"), "task-a");
  ASSERT_TRUE(t.status.ok()) << t.status.error();
  ASSERT_EQ(f.agent_terminal("task-a")->terminal_id, "term-a");
  ASSERT_TRUE(f.activity("task-a"));
  EXPECT_EQ(f.activity("task-a")->escape_state, 0);
  EXPECT_TRUE(eventually([&] {
    return read_terminal_screen(f.app(), "task-a") == "hello\nscreen";
  })) << read_terminal_screen(f.app(), "task-a");
  EXPECT_TRUE(t.out.wait_for("hello\r\nscreen")) << "the page gets the same bytes";
  EXPECT_EQ(task_of_terminal(f.app(), "term-a"), "task-a");
  EXPECT_EQ(read_terminal_screen(f.app(), "no-task"), "");
}

// The page gets the output first and the screen is fed beside it: once the output has settled,
// the screen the bus reads is the one of the bytes the page got, as libvterm's own screen shows
// them.
TEST(TaskTerminal, OnceOutputSettlesTheScreenIsTheOneOfTheBytesThePageGot) {
  struct Case {
    const char* name;
    std::string script;
  };
  const Case cases[] = {
      {"seq", "seq 1 30000"},
      {"full-width lines", "for i in $(seq 1 300); do printf '%080d\\n' $i; done"},
      {"wrapped lines and wide characters",
       "for i in $(seq 1 200); do printf 'line %d %0*d 日本語\\n' $i $((i % 170)) 0; done"},
  };
  for (const auto& c : cases) {
    TerminalFixture f;
    auto t = f.start("term-a", sh(c.script + "; printf 'settled'; exec sleep 30"), "task-a");
    ASSERT_TRUE(t.status.ok()) << t.status.error();
    ASSERT_TRUE(t.out.wait_for("settled", 30s)) << c.name;
    kivo::test::ReferenceScreen reference(24, 80);
    reference.feed(t.out.bytes());
    EXPECT_TRUE(eventually([&] {
      return read_terminal_screen(f.app(), "task-a") == reference.text();
    })) << c.name
        << "\n"
        << read_terminal_screen(f.app(), "task-a") << "\n---\n"
        << reference.text();
  }
}

TEST(TaskTerminal, TheScreenIsOfTheRequestedSizeRaisedToTwo) {
  TerminalFixture f;
  ASSERT_TRUE(f.start("t", sh("exec sleep 30"), "task-a", true, 1, 0).status.ok());
  std::lock_guard lock(f.app().screens.mutex);
  auto& screen = *f.app().screens.value.at("task-a").screen;
  EXPECT_EQ(screen.rows(), 2);
  EXPECT_EQ(screen.cols(), 2);
}

TEST(TaskTerminal, ItsEndRemovesTheRecordsSetsIdleAndSendsTaskStatus) {
  TerminalFixture f;
  ASSERT_TRUE(f.start("term-a", sh("read x"), "task-a").status.ok());
  {
    std::lock_guard lock(f.app().status_files.mutex);
    f.app().status_files.value["task-a"] = "/tmp/kivo-status/task-a";
  }
  ASSERT_TRUE(f.call("pty_write", Json{{"id", "term-a"}, {"data", "\n"}}).ok());
  ASSERT_TRUE(f.wait_event("task-status", status_event("task-a", "idle")));
  EXPECT_FALSE(f.agent_terminal("task-a"));
  EXPECT_FALSE(f.activity("task-a"));
  EXPECT_FALSE(f.has_screen("task-a"));
  EXPECT_EQ(f.app().status_files.value.count("task-a"), 0u);
  EXPECT_EQ(f.app().task_statuses.value["task-a"], "idle");
  // pty-exit goes first.
  std::lock_guard lock(f.handle().mutex);
  ASSERT_EQ(f.handle().events.size(), 2u);
  EXPECT_EQ(f.handle().events[0].first, "pty-exit");
  EXPECT_EQ(f.handle().events[1].first, "task-status");
}

TEST(TaskTerminal, WithoutActivityTrackingItHasNoRecordButAScreenAndItsEndStillSetsIdle) {
  TerminalFixture f;  // as for claude
  auto t = f.start("term-c", sh("echo thinking; read x"), "task-c", false);
  ASSERT_TRUE(t.status.ok());
  EXPECT_TRUE(eventually([&] { return read_terminal_screen(f.app(), "task-c") == "thinking"; }));
  EXPECT_FALSE(f.activity("task-c"));
  ASSERT_TRUE(f.call("pty_write", Json{{"id", "term-c"}, {"data", "\r"}}).ok());
  EXPECT_TRUE(f.wait_event("task-status", status_event("task-c", "idle")));
}

TEST(TaskTerminal, TheOutputHookRecordsBellsOfAnAgentAndNotOfAShell) {
  TerminalFixture f;
  auto codex = f.start("term-x", sh("read x; printf 'done\\a'; exec sleep 30"), "task-x");
  auto shell = f.start("term-s", sh("read x; printf 'done\\a'; exec sleep 30"), "task-s");
  ASSERT_TRUE(codex.status.ok() && shell.status.ok());
  {
    std::lock_guard lock(f.app().activity.mutex);
    f.app().activity.value["task-s"].is_shell = true;
  }
  ASSERT_TRUE(f.call("pty_write", Json{{"id", "term-x"}, {"data", "\r"}}).ok());
  ASSERT_TRUE(f.call("pty_write", Json{{"id", "term-s"}, {"data", "\r"}}).ok());
  ASSERT_TRUE(codex.out.wait_for("done\a") && shell.out.wait_for("done\a"));
  EXPECT_TRUE(eventually([&] { return f.activity("task-x")->bell_pending; }));
  EXPECT_TRUE(f.activity("task-x")->last_bell);
  EXPECT_FALSE(f.activity("task-s")->bell_pending);
  EXPECT_FALSE(f.activity("task-s")->last_bell);
}

TEST(TaskTerminal, AShellsEchoOfTypingDoesNotCountAsOutputButWhatFollowsAnEnterDoes) {
  TerminalFixture f;
  auto t = f.start("term-s", core::AgentLaunch{.program = "cat"}, "task-s");
  ASSERT_TRUE(t.status.ok());
  {
    std::lock_guard lock(f.app().activity.mutex);
    f.app().activity.value["task-s"].is_shell = true;
  }
  const auto before = f.activity("task-s")->last_output;
  ASSERT_TRUE(f.call("pty_write", Json{{"id", "term-s"}, {"data", "abc"}}).ok());
  ASSERT_TRUE(t.out.wait_for("abc"));
  EXPECT_EQ(f.activity("task-s")->last_output, before) << "the echo within 200 ms";
  ASSERT_TRUE(f.call("pty_write", Json{{"id", "term-s"}, {"data", "\r"}}).ok());
  ASSERT_TRUE(t.out.wait_for("abc\r\nabc\r\n"));
  EXPECT_TRUE(eventually([&] { return f.activity("task-s")->last_output > before; }));
}

TEST(TaskTerminal, AReopenedTerminalOwnsTheTaskAndTheOldOnesOutputAndEndLeaveItAlone) {
  TerminalFixture f;
  auto old_term = f.start("term-1", sh("read x; echo old-output; read y"), "task-a");
  ASSERT_TRUE(old_term.status.ok());
  auto new_term = f.start("term-2", sh("echo new-output; exec sleep 30"), "task-a");
  ASSERT_TRUE(new_term.status.ok());
  EXPECT_EQ(f.agent_terminal("task-a")->terminal_id, "term-2");
  ASSERT_TRUE(eventually([&] { return read_terminal_screen(f.app(), "task-a") == "new-output"; }));

  ASSERT_TRUE(f.call("pty_write", Json{{"id", "term-1"}, {"data", "\n"}}).ok());
  ASSERT_TRUE(old_term.out.wait_for("old-output"));
  ASSERT_TRUE(f.call("pty_write", Json{{"id", "term-1"}, {"data", "\n"}}).ok());
  ASSERT_TRUE(f.wait_event("pty-exit", exit_event("term-1", 0)));
  EXPECT_EQ(read_terminal_screen(f.app(), "task-a"), "new-output");
  EXPECT_EQ(f.agent_terminal("task-a")->terminal_id, "term-2");
  EXPECT_TRUE(f.activity("task-a"));
  EXPECT_TRUE(f.events("task-status").empty()) << "the old end sends no task-status";
}

TEST(TaskTerminal, ARefusedSecondOpenOfALiveTerminalLeavesItsRecords) {
  TerminalFixture f;
  // Without the terminal's echo, the typing below leaves the screen as it is.
  ASSERT_TRUE(f.start("term-1", sh("stty -echo; echo live; exec sleep 30"), "task-a").status.ok());
  ASSERT_TRUE(eventually([&] { return read_terminal_screen(f.app(), "task-a") == "live"; }));
  ASSERT_TRUE(f.call("pty_write", Json{{"id", "term-1"}, {"data", "x"}}).ok());
  const auto typed = f.activity("task-a")->last_input;
  ASSERT_TRUE(typed);

  auto again = f.start("term-1", sh("echo other"), "task-a");
  ASSERT_FALSE(again.status.ok());
  EXPECT_EQ(again.status.error(), "terminal term-1 is already open");
  EXPECT_EQ(f.activity("task-a")->last_input, typed) << "the activity was not reset";
  EXPECT_EQ(read_terminal_screen(f.app(), "task-a"), "live") << "nor the screen replaced";
  EXPECT_EQ(f.agent_terminal("task-a")->terminal_id, "term-1");
}

TEST(TaskTerminal, AFailedStartLeavesNoRecords) {
  TerminalFixture f;
  auto t = f.start("term-1", core::AgentLaunch{.program = "kivo-no-such-agent"}, "task-a");
  ASSERT_FALSE(t.status.ok());
  EXPECT_EQ(t.status.error(), "could not start kivo-no-such-agent");
  EXPECT_FALSE(f.agent_terminal("task-a"));
  EXPECT_FALSE(f.activity("task-a"));
  EXPECT_FALSE(f.has_screen("task-a"));
}

TEST(TaskTerminal, AFailedStartGivesTheTasksStillRunningTerminalItsRecordsBack) {
  TerminalFixture f;
  ASSERT_TRUE(f.start("term-1", sh("echo first; exec sleep 30"), "task-a").status.ok());
  ASSERT_TRUE(eventually([&] { return read_terminal_screen(f.app(), "task-a") == "first"; }));
  const auto record = f.activity("task-a");
  auto failed = f.start("term-2", core::AgentLaunch{.program = "kivo-no-such-agent"}, "task-a");
  ASSERT_FALSE(failed.status.ok());
  EXPECT_EQ(f.agent_terminal("task-a")->terminal_id, "term-1");
  EXPECT_EQ(read_terminal_screen(f.app(), "task-a"), "first");
  EXPECT_EQ(f.activity("task-a")->last_output, record->last_output);
}

TEST(TaskTerminal, AnOlderStartUnderTheSameTerminalIdNeverTouchesTheNewerRecords) {
  // The old session's end can come after a new session took its id: the clean-up and an undo
  // compare the start, not only the terminal id.
  TerminalFixture f;
  auto older = task_terminal_records(f.handle_ptr(), f.app_ptr(), "task-a", "term-1", 24, 80, true);
  auto newer = task_terminal_records(f.handle_ptr(), f.app_ptr(), "task-a", "term-1", 24, 80, true);
  older->register_records();
  newer->register_records();
  newer->on_output("newer text");
  older->on_output("older text");
  older->on_exit();
  older->undo_registration();
  EXPECT_EQ(f.agent_terminal("task-a")->terminal_id, "term-1");
  EXPECT_TRUE(f.activity("task-a"));
  EXPECT_EQ(read_terminal_screen(f.app(), "task-a"), "newer text");
  EXPECT_TRUE(f.events("task-status").empty());
  newer->on_exit();
  EXPECT_FALSE(f.agent_terminal("task-a"));
  EXPECT_EQ(f.events("task-status").size(), 1u);
}

}  // namespace
}  // namespace kivo::desktop
