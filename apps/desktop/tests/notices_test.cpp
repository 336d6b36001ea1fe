// Notices for agents: which road a notice takes (notice file, queue, typed at once) with real
// terminals, the notice files as the application writes and replaces them, and the bus pass's
// delivery of queued notices, exactly once.
#include "bus/notices.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <set>
#include <thread>

#include "input_recorder.hpp"
#include "kivo/core/hooks/bus_paths.hpp"
#include "kivo/core/hooks/claude_task.hpp"
#include "kivo_test/git_fixture.hpp"
#include "kivo_test/scoped_env.hpp"

namespace kivo::desktop::test {
namespace {

namespace fs = std::filesystem;

core::Task task_of(std::string id, core::Agent agent) {
  core::Task t;
  t.id = std::move(id);
  t.agent = agent;
  return t;
}

// The order of the members matters: HOME must point into the temporary folder before the terminal
// fixture is built. They are destroyed in reverse, so the fixture ends while HOME and the folder
// are still in place.
class Notices : public ::testing::Test {
 protected:
  kivo::test::TempDir dir_{"notices"};
  fs::path home_ = dir_ / "home";
  kivo::test::ScopedEnv home_env_{"HOME", home_.string()};
  // The project folder need not exist: the notice files of a local task go under HOME, not into
  // the project.
  core::Location at_ = core::Location::local("/work/project");
  TerminalFixture fx_;

  void SetUp() override { fs::create_directories(home_); }

  // Takes the bus lock itself and returns a copy, so call it without holding that lock. Nothing
  // queued gives nullopt, which differs from an empty text.
  std::optional<std::string> queued(const std::string& task) {
    std::lock_guard lock(fx_.app().bus.mutex);
    auto it = fx_.app().bus.value.queued_notices.find(task);
    if (it == fx_.app().bus.value.queued_notices.end()) return std::nullopt;
    return it->second;
  }
  std::vector<std::string> notice_texts(const std::string& task) {
    std::vector<std::string> out;
    for (const auto& f : notice_files(at_, task)) out.push_back(kivo::test::read_file(f));
    return out;
  }
  // Makes the task's terminal look silent for `ago`.
  void silent_for(const std::string& task, std::chrono::milliseconds ago) {
    std::lock_guard lock(fx_.app().activity.mutex);
    // at() throws for a task without an activity record, so call this only once the task has a
    // terminal that keeps one.
    fx_.app().activity.value.at(task).last_output = std::chrono::steady_clock::now() - ago;
  }
};

TEST_F(Notices, NotUrgentNoticesTakeTheRoadOfTheirAgent) {
  // Notices to a shell are dropped, urgent or not: they reach neither the queue nor a file.
  deliver_agent_notice(fx_.app(), task_of("s", core::Agent::shell), at_, "to a shell", false);
  deliver_agent_notice(fx_.app(), task_of("s", core::Agent::shell), at_, "to a shell", true);
  EXPECT_FALSE(queued("s"));
  EXPECT_TRUE(notice_texts("s").empty());

  // Claude Code: files of their own in the private bus folder, oldest first; nothing queued.
  deliver_agent_notice(fx_.app(), task_of("c", core::Agent::claude), at_, "first", false);
  deliver_agent_notice(fx_.app(), task_of("c", core::Agent::claude), at_, "second\nline", false);
  // Each notice keeps its own file, so the line feed inside the second one does not split it.
  EXPECT_EQ(notice_texts("c"), (std::vector<std::string>{"first", "second\nline"}));
  EXPECT_FALSE(queued("c"));
  struct stat st {};
  ASSERT_EQ(::stat((home_ / ".kivo/bus/c").c_str(), &st), 0);
  // Only the owner may enter the folder or list it.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // A name without .txt would be a working file that the write did not rename or remove.
  for (const auto& e : fs::directory_iterator(home_ / ".kivo/bus/c"))
    EXPECT_EQ(e.path().extension(), ".txt") << "left behind: " << e.path();

  // Every other agent: queued, one notice per line.
  for (auto agent : {core::Agent::codex, core::Agent::gemini, core::Agent::opencode,
                     core::Agent::copilot, core::Agent::antigravity}) {
    // The agent's name serves as the task id, which keeps the queues of the loop's rounds apart.
    const std::string id(core::agent_name(agent));
    deliver_agent_notice(fx_.app(), task_of(id, agent), at_, "one", false);
    deliver_agent_notice(fx_.app(), task_of(id, agent), at_, "two", false);
    EXPECT_EQ(queued(id), "one\ntwo") << id;
    EXPECT_TRUE(notice_texts(id).empty()) << id;
  }
}

TEST_F(Notices, UrgentNoticeIsTypedOnlyIntoAQuietTerminalWithoutAPrompt) {
  const auto codex = task_of("x", core::Agent::codex);
  // No terminal: queued.
  deliver_agent_notice(fx_.app(), codex, at_, "no terminal", true);
  EXPECT_EQ(queued("x"), "no terminal");
  {
    // Without this the next check would see both notices joined, "no terminal" and "too soon" on
    // two lines. The block ends the lock before the next delivery, which needs the queue.
    std::lock_guard lock(fx_.app().bus.mutex);
    fx_.app().bus.value.queued_notices.clear();
  }

  InputRecorder rec(fx_, dir_, "term-x", "x");
  ASSERT_TRUE(rec.ok());
  // One second of silence is too short for an urgent notice, and the three seconds set further
  // down are enough.
  silent_for("x", 1s);  // printed something a second ago
  deliver_agent_notice(fx_.app(), codex, at_, "too soon", true);
  EXPECT_EQ(queued("x"), "too soon");
  {
    std::lock_guard lock(fx_.app().bus.mutex);
    fx_.app().bus.value.queued_notices.clear();
  }

  silent_for("x", 3s);
  deliver_agent_notice(fx_.app(), codex, at_, "Kivo: sync now", true);
  EXPECT_FALSE(queued("x"));
  // The text arrives as a bracketed paste, between ESC[200~ and ESC[201~, so the program can tell
  // it from typed keys. The carriage return after it is the Enter that sends it.
  EXPECT_TRUE(rec.wait_for("\x1b[200~Kivo: sync now\x1b[201~\r"));
}

TEST_F(Notices, UrgentNoticeWaitsWhileTheScreenShowsAPrompt) {
  InputRecorder rec(fx_, dir_, "term-c", "c", false, "Do you want to make this edit? (y/n)");
  ASSERT_TRUE(rec.ok());
  // The prompt reaches the screen some time after the terminal opens. Delivering before that would
  // find an empty screen and type the notice.
  ASSERT_TRUE(eventually([&] { return !read_terminal_screen(fx_.app(), "c").empty(); }));
  deliver_agent_notice(fx_.app(), task_of("c", core::Agent::claude), at_, "later", true);
  EXPECT_EQ(queued("c"), "later");
  // The pass leaves it queued too, while the prompt shows.
  EXPECT_EQ(deliver_queued_notices(fx_.app()), 0u);
  EXPECT_EQ(queued("c"), "later");
  // That nothing was typed cannot be waited for, so a short pause gives stray bytes time to arrive
  // before the check.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(rec.all(), "");
}

TEST_F(Notices, UrgentClaudeNoticeIsTypedAtOnce) {
  // A Claude Code terminal keeps no activity record: it counts as silent.
  InputRecorder rec(fx_, dir_, "term-c", "c", false);
  ASSERT_TRUE(rec.ok());
  deliver_agent_notice(fx_.app(), task_of("c", core::Agent::claude), at_, "urgent", true);
  EXPECT_FALSE(queued("c"));
  EXPECT_TRUE(rec.wait_for("\x1b[200~urgent\x1b[201~\r"));
  // The notice takes one road only: typed into the terminal, it must not also wait in a file for
  // the prompt hook to print again.
  EXPECT_TRUE(notice_texts("c").empty());
}

TEST_F(Notices, QueuedNoticeIsTypedAfterFiveQuietSeconds) {
  InputRecorder rec(fx_, dir_, "term-x", "x");
  ASSERT_TRUE(rec.ok());
  queue_agent_notice(fx_.app(), "x", "one");
  queue_agent_notice(fx_.app(), "x", "two");
  // A task without a terminal must neither count as delivered nor lose its notice in the pass.
  queue_agent_notice(fx_.app(), "gone", "no terminal");
  // Four seconds would do for an urgent notice sent directly, but the pass over the queue asks for
  // five.
  silent_for("x", 4s);
  EXPECT_EQ(deliver_queued_notices(fx_.app()), 0u);
  EXPECT_EQ(queued("x"), "one\ntwo");
  silent_for("x", 5s);
  // Both notices leave in a single paste with one Enter, and the pass counts that as 1.
  EXPECT_EQ(deliver_queued_notices(fx_.app()), 1u);
  EXPECT_FALSE(queued("x"));
  EXPECT_EQ(queued("gone"), "no terminal");
  EXPECT_TRUE(rec.wait_for("\x1b[200~one\ntwo\x1b[201~\r"));
}

TEST_F(Notices, NoticeWhosePasteFailsStaysQueuedBeforeLaterOnes) {
  // The map still names a terminal that is no longer open.
  {
    std::lock_guard lock(fx_.app().agent_terminals.mutex);
    // This entry sends the pass to a terminal that was never opened, so the paste fails and the
    // text has to be in the queue afterwards.
    fx_.app().agent_terminals.value["x"] = AgentTerminal{"closed-term", 1};
  }
  queue_agent_notice(fx_.app(), "x", "kept");
  EXPECT_EQ(deliver_queued_notices(fx_.app()), 0u);
  EXPECT_EQ(queued("x"), "kept");
  std::lock_guard lock(fx_.app().agent_terminals.mutex);
  fx_.app().agent_terminals.value.clear();
}

TEST_F(Notices, EveryQueuedNoticeIsTypedExactlyOnceWhileOthersAreQueued) {
  InputRecorder rec(fx_, dir_, "term-c", "c", false);
  ASSERT_TRUE(rec.ok());
  constexpr int count = 300;
  std::atomic<bool> done{false};
  // The writer queues while this thread runs passes. A notice that comes in while a pass is taking
  // the queue must be neither lost nor typed twice.
  std::thread writer([&] {
    for (int i = 0; i < count; ++i) {
      // The ";" closes each number, so "n1" cannot be taken for the start of "n12".
      queue_agent_notice(fx_.app(), "c", "n" + std::to_string(i) + ";");
      if (i % 7 == 0) std::this_thread::yield();
    }
    done = true;
  });
  while (!done || queued("c")) (void)deliver_queued_notices(fx_.app());
  writer.join();
  (void)deliver_queued_notices(fx_.app());
  // Notices are typed in the order they were queued, so once the last one is there the others
  // should be too.
  ASSERT_TRUE(rec.wait_for("n" + std::to_string(count - 1) + ";"));
  // A second copy could still be on its way, and the counts below must see it.
  std::this_thread::sleep_for(100ms);
  std::string got = rec.all();
  std::multiset<std::string> seen;
  std::string word;
  // Takes the notices out of the paste frames. In ESC[200~n0; the "200" is gathered and then
  // dropped at "~", and "n0" is stored at ";". The multiset keeps repeats, so a notice typed twice
  // counts 2.
  for (char ch : got) {
    if (ch == ';') {
      seen.insert(word);
      word.clear();
    } else if (ch == 'n' || (ch >= '0' && ch <= '9')) {
      word += ch;
    } else {
      word.clear();  // frame bytes, line feeds, Enters
    }
  }
  for (int i = 0; i < count; ++i)
    EXPECT_EQ(seen.count("n" + std::to_string(i)), 1u) << "notice " << i;
}

TEST_F(Notices, KivoNoticeReplacesEarlierKivoNoticesOnly) {
  ASSERT_TRUE(write_notice_file(at_, "c", "[Kivo] You can delegate to @api (Codex), ...").ok());
  ASSERT_TRUE(write_notice_file(at_, "c", "Kivo: main has new commits.").ok());
  ASSERT_TRUE(write_notice_file(at_, "c", "[Kivo] an older list").ok());
  // Removes the first and third files, which begin with "[Kivo]". The second begins with "Kivo:"
  // and must stay, ahead of the new one.
  ASSERT_TRUE(replace_kivo_notice(at_, "c", "[Kivo] You are no longer linked.").ok());
  EXPECT_EQ(notice_texts("c"), (std::vector<std::string>{"Kivo: main has new commits.",
                                                         "[Kivo] You are no longer linked."}));
}

TEST_F(Notices, NoticeFileErrorsAreAnsweredNotThrown) {
  // A bus folder that is a file: the notice cannot be written, and delivery stays silent.
  kivo::test::write_file(home_ / ".kivo/bus/c", "not a folder");
  EXPECT_FALSE(write_notice_file(at_, "c", "x").ok());
  // The failed write must not throw out of the delivery.
  deliver_agent_notice(fx_.app(), task_of("c", core::Agent::claude), at_, "x", false);
  EXPECT_TRUE(notice_files(at_, "c").empty());
}

// Claude Code's prompt hook, run by dash as the agent runs it, in two loops at once while the
// application writes notices: every notice is printed once, whole, and nothing is left behind.
TEST_F(Notices, PromptHooksUnderDashPrintEachNoticeOnceWhileTheAppWrites) {
  auto bus = core::task_bus_dir(at_, "c");
  ASSERT_TRUE(bus.ok());
  const std::string hook = core::claude_notice_reader_script(at_, bus->inside);
  fs::create_directories(dir_ / "scratch");
  // Run before any notice exists: an empty folder must end with status 0 and nothing on either
  // stream.
  auto once = kivo::test::run_program(dir_ / "scratch", "dash", {"-c", hook});
  EXPECT_EQ(once.exit_code, 0);
  EXPECT_EQ(once.out + once.err, "");  // no notice: prints nothing

  const fs::path stop = dir_ / "stop";
  const fs::path outs[] = {dir_ / "out1", dir_ / "out2"};
  // Each loop runs the hook until the stop file appears, then once more; one empty line after
  // each run.
  const std::string loops =
      "run() { while [ ! -e \"$2\" ]; do dash -c \"$1\"; echo; done; dash -c \"$1\"; echo; }; "
      "run \"$1\" \"$2\" > \"$3\" & run \"$1\" \"$2\" > \"$4\" & wait";
  std::thread hooks([&] {
    // After -c and the script, "dash" fills $0, so the hook is $1, the stop file $2 and the two
    // outputs $3 and $4. Both loops run in the background, and the final wait keeps the program
    // alive until they end.
    auto ran = kivo::test::run_program(
        dir_ / "scratch", "dash",
        {"-c", loops, "dash", hook, stop.string(), outs[0].string(), outs[1].string()});
    EXPECT_EQ(ran.exit_code, 0) << ran.err;
    EXPECT_EQ(ran.err, "");
  });
  constexpr int count = 400;
  for (int i = 0; i < count; ++i) {
    // The second line shows whether a notice was printed half written or mixed with another.
    EXPECT_TRUE(write_notice_file(at_, "c", "notice " + std::to_string(i) + "\nsecond line").ok());
    if (i % 50 == 0) std::this_thread::sleep_for(5ms);
  }
  // Written only after the last notice, so the extra run each loop makes after seeing it finds
  // whatever is left.
  kivo::test::write_file(stop, "");
  hooks.join();

  std::multiset<std::string> seen;
  for (const auto& out : outs) {
    std::istringstream lines(kivo::test::read_file(out));
    std::string first, second;
    // Order is checked for each output alone. Gaps are normal, since the other loop took those
    // notices, but the numbers within one output must rise.
    int last = -1;
    while (std::getline(lines, first)) {
      // Skips the empty lines that the loops echo after each run.
      if (first.empty()) continue;
      ASSERT_TRUE(std::getline(lines, second)) << first;
      EXPECT_EQ(second, "second line") << first;
      seen.insert(first);
      // Position 7 is just past "notice ", so "notice 12" gives 12.
      const int n = std::stoi(first.substr(7));
      EXPECT_GT(n, last) << "printed out of order";
      last = n;
    }
  }
  for (int i = 0; i < count; ++i)
    EXPECT_EQ(seen.count("notice " + std::to_string(i)), 1u) << "notice " << i;
  // The hooks must remove what they print, including any working files.
  EXPECT_TRUE(fs::is_empty(home_ / ".kivo/bus/c"));
}

}  // namespace
}  // namespace kivo::desktop::test
