// The status watcher's pass on a fake clock: the derivation rules, the status files, the column
// moves and saves, and the notifications.
#include "app/status_watcher.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>

#include "desktop_fixture.hpp"
#include "kivo/core/board/state_store.hpp"
#include "kivo/core/tasks/columns.hpp"

namespace kivo::desktop::test {
namespace {

using namespace std::chrono_literals;
using pty::Instant;

// Time moves only through advance, so the ages a test sets up are exact when the pass runs.
class FakeClock final : public WatcherClock {
 public:
  Instant now() const override { return now_; }
  // A fixed wall-clock time, which the tests expect to find again as the column_since of a moved
  // card.
  std::uint64_t unix_seconds() const override { return 1'700'000'000; }
  void advance(std::chrono::milliseconds by) { now_ += by; }

 private:
  Instant now_ = std::chrono::steady_clock::now();
};

class RecordingNotifier final : public Notifier {
 public:
  // The views are copied because the text behind them may be gone when the call returns.
  void show(std::string_view title, std::string_view body) override {
    shown.emplace_back(std::string(title), std::string(body));
  }
  std::vector<std::pair<std::string, std::string>> shown;
};

core::Task started_task(std::string id, std::string title, std::string column) {
  core::Task t;
  t.id = std::move(id);
  t.project_id = "p1";
  t.title = std::move(title);
  t.agent = core::Agent::codex;
  t.started = true;
  t.column = std::move(column);
  // Far from the fake clock's wall time, so a test can tell whether a move stamped the card anew
  // or left it alone.
  t.column_since = 100;
  return t;
}

// The smallest board the rules need: one project and one started, unpinned task in backlog whose
// project_id matches, since the target column is looked up in the task's project.
core::AppState board_state() {
  core::AppState s;
  core::Project p;
  p.id = "p1";
  p.name = "shop";
  p.location = core::Location::local("/srv/shop");
  s.projects.push_back(p);
  s.tasks.push_back(started_task("t1", "Fix login", "backlog"));
  return s;
}

// Sets up the maps a pass reads, runs the pass on the test's own thread and reads back what it
// sent, moved and saved. Each helper takes the lock of the map it touches.
class Watcher : public DesktopFixture {
 public:
  explicit Watcher(core::AppState state = board_state()) : DesktopFixture(std::move(state)) {}

  // Without an entry here a task gets no status at all, whatever its file or activity says.
  void attach(const std::string& task) {
    std::lock_guard lock(app().agent_terminals.mutex);
    app().agent_terminals.value[task] = AgentTerminal{"term-" + task, 1};
  }
  // The task gets an agent terminal and an activity record as `fill` makes it from a fresh one.
  void track(const std::string& task, const std::function<void(pty::AgentActivity&)>& fill = {}) {
    attach(task);
    std::lock_guard lock(app().activity.mutex);
    // Dated an hour back, so that the fresh record's own times cannot pass for recent output;
    // `fill` then sets the times a case is about.
    auto record = pty::fresh_activity(clock.now() - 1h);
    if (fill) fill(record);
    app().activity.value[task] = record;
  }
  // Plays the status of an earlier pass. The pass compares with this entry and sends an event only
  // for a different status.
  void set_status(const std::string& task, const std::string& status) {
    std::lock_guard lock(app().task_statuses.mutex);
    app().task_statuses.value[task] = status;
  }
  // Writes the word and registers the path for the task. Tests that need control of the write time
  // write through the returned path afterwards.
  std::filesystem::path status_file(const std::string& task, std::string_view word) {
    auto path = dir() / "status" / task;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::trunc) << word;
    std::lock_guard lock(app().status_files.mutex);
    app().status_files.value[task] = path;
    return path;
  }
  pty::AgentActivity activity(const std::string& task) {
    std::lock_guard lock(app().activity.mutex);
    // Returns a copy taken under the lock, and throws if the task was attached without a record.
    return app().activity.value.at(task);
  }
  void pass() { status_watcher_pass(app(), handle(), clock, notifier); }

  std::vector<Json> events(std::string_view name) {
    std::lock_guard lock(handle().mutex);
    std::vector<Json> found;
    for (const auto& [event, payload] : handle().events)
      if (event == name) found.push_back(payload);
    return found;
  }
  std::vector<std::string> statuses_sent(const std::string& task) {
    std::vector<std::string> out;
    for (const auto& e : events("task-status"))
      if (e["task_id"] == task) out.push_back(e["status"].get<std::string>());
    return out;
  }
  core::Task task(const std::string& id) {
    auto board = app().board.lock();
    for (const auto& t : board->tasks)
      if (t.id == id) return t;
    // An unknown id gives an empty task, so its column compares unequal to any real one.
    return {};
  }
  // The task as the state file holds it (empty when nothing was saved).
  std::optional<core::Task> saved_task(const std::string& id) {
    // The missing file is told apart first, because "nothing was saved" is a result the tests
    // check for.
    if (!std::filesystem::exists(state_path())) return std::nullopt;
    core::StateFile file(state_path());
    for (const auto& t : core::load_state(file).tasks)
      if (t.id == id) return t;
    return std::nullopt;
  }

  FakeClock clock;
  RecordingNotifier notifier;
};

// ---- derivation rules

struct RuleCase {
  const char* name;
  // Receives the same instant the pass will see, since the clock is not advanced in between.
  std::function<void(pty::AgentActivity&, Instant now)> fill;
  std::optional<std::string> prior;      // the status map's entry before the pass
  std::optional<std::string> sent;       // the task-status sent, none when nothing
  std::string column;                    // where the card is after the pass
  std::optional<std::string> file_word;  // status_from_file after the pass
};

// Every case runs one pass over a fresh fixture. The limits at work are 1.5 s between a bell or
// keystroke and the output after it, and 2.5 s after which output counts as stale.
TEST(StatusWatcherRules, EachRecordGetsTheFirstRuleThatApplies) {
  const std::vector<RuleCase> cases = {
      {"a bell turns the task waiting and moves it",
       [](auto& a, Instant) { a.bell_pending = true; }, std::nullopt, "waiting", "waiting",
       std::nullopt},
      {"an antigravity bell under 1.5 s old waits",
       [](auto& a, Instant now) {
         // This bell is 1 s old, short of 1.5 s, so nothing is sent yet; the next case makes it
         // 1.6 s old and it counts.
         a.is_antigravity = true;
         a.bell_pending = true;
         a.last_bell = now - 1s;
       },
       std::nullopt, std::nullopt, "backlog", std::nullopt},
      {"an antigravity bell 1.5 s old counts",
       [](auto& a, Instant now) {
         a.is_antigravity = true;
         a.bell_pending = true;
         a.last_bell = now - 1600ms;
       },
       std::nullopt, "waiting", "waiting", std::nullopt},
      {"output 1.5 s after a bell turns a file status working",
       [](auto& a, Instant now) {
         // The bell was 3 s ago and the output 1 s ago, a gap of 2 s, which is over 1.5 s.
         // "working" also replaces the file's word, so the old "waiting" cannot return at the next
         // pass.
         a.status_from_file = "waiting";
         a.bell_waiting_since = now - 3s;
         a.last_output = now - 1s;
       },
       "waiting", "working", "progress", "working"},
      {"output within 1.5 s of a bell changes nothing",
       [](auto& a, Instant now) {
         // Here the gap is 2 s - 1 s = 1 s. The bell's wait goes on and also outranks the file's
         // "done", which is neither sent nor allowed to move the card.
         a.status_from_file = "done";
         a.bell_waiting_since = now - 2s;
         a.last_output = now - 1s;
       },
       "waiting", std::nullopt, "backlog", "done"},
      {"fresh output without a status word is working without a move",
       [](auto& a, Instant now) { a.last_output = now - 1s; }, std::nullopt, "working", "backlog",
       std::nullopt},
      {"2.5 s of quiet after working is waiting for an agent",
       [](auto& a, Instant now) { a.last_output = now - 2600ms; }, "working", "waiting", "backlog",
       std::nullopt},
      {"2.5 s of quiet after working is idle for a shell",
       [](auto& a, Instant now) {
         // Same 2.6 s of quiet and same earlier status as the case above; is_shell alone turns the
         // result from "waiting" to "idle". Neither moves the card.
         a.is_shell = true;
         a.last_output = now - 2600ms;
       },
       "working", "idle", "backlog", std::nullopt},
      {"quiet with no working before changes nothing",
       [](auto& a, Instant now) { a.last_output = now - 10s; }, "waiting", std::nullopt, "backlog",
       std::nullopt},
      {"the file's word stands",
       [](auto& a, Instant now) {
         // No keystroke and no output since the word was set, so it is sent and moves the card to
         // review.
         a.status_from_file = "done";
         a.status_set_at = now - 5s;
       },
       std::nullopt, "done", "review", "done"},
      {"waiting, a keystroke, then output 1.5 s later: working",
       [](auto& a, Instant now) {
         // The keystroke came 6 s after the word, the output 2 s after the keystroke, and that
         // output is 2 s old: over 1.5 s of gap, under 2.5 s of age. All three conditions are
         // needed.
         a.status_from_file = "waiting";
         a.status_set_at = now - 10s;
         a.last_input = now - 4s;
         a.last_output = now - 2s;
       },
       "waiting", "working", "progress", "working"},
      {"waiting, a keystroke, output within 1.5 s: still waiting",
       [](auto& a, Instant now) {
         // Output 1 s after the keystroke may be no more than the terminal's echo of it, so the
         // word stands.
         a.status_from_file = "waiting";
         a.status_set_at = now - 10s;
         a.last_input = now - 2s;
         a.last_output = now - 1s;
       },
       std::nullopt, "waiting", "waiting", "waiting"},
      {"waiting, a keystroke, output that went stale: still waiting",
       [](auto& a, Instant now) {
         // The gap of 3 s would do, but the output itself is 3 s old and past the 2.5 s limit.
         a.status_from_file = "waiting";
         a.status_set_at = now - 10s;
         a.last_input = now - 6s;
         a.last_output = now - 3s;
       },
       std::nullopt, "waiting", "waiting", "waiting"},
      {"a keystroke before the word was set does not count",
       [](auto& a, Instant now) {
         // The key was pressed 6 s ago and the word set 5 s ago, so the keystroke belongs to the
         // time before the question.
         a.status_from_file = "waiting";
         a.status_set_at = now - 5s;
         a.last_input = now - 6s;
         a.last_output = now - 1s;
       },
       std::nullopt, "waiting", "waiting", "waiting"},
      {"done needs an Enter, not any keystroke",
       [](auto& a, Instant now) {
         // The times are those that turned "waiting" into "working" above. With "done" they are
         // not enough, because last_enter is not set.
         a.status_from_file = "done";
         a.status_set_at = now - 10s;
         a.last_input = now - 4s;
         a.last_output = now - 2s;
       },
       std::nullopt, "done", "review", "done"},
      {"done, an Enter, then output 1.5 s later: working",
       [](auto& a, Instant now) {
         // The same record with last_enter added now counts as new work: the status, the card and
         // the file's word all change to match.
         a.status_from_file = "done";
         a.status_set_at = now - 10s;
         a.last_input = now - 4s;
         a.last_enter = now - 4s;
         a.last_output = now - 2s;
       },
       "done", "working", "progress", "working"},
      {"another word is sent but never moves",
       [](auto& a, Instant) { a.status_from_file = "busy"; }, std::nullopt, "busy", "backlog",
       "busy"},
      {"an unchanged status sends nothing", [](auto& a, Instant) { a.status_from_file = "done"; },
       "done", std::nullopt, "backlog", "done"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Watcher w;
    // Taken once and captured by the lambda, so that all the times of a case refer to the same
    // instant.
    const Instant now = w.clock.now();
    w.track("t1", [&](pty::AgentActivity& a) { c.fill(a, now); });
    if (c.prior) w.set_status("t1", *c.prior);
    w.pass();
    const auto sent = w.statuses_sent("t1");
    if (c.sent) {
      // The whole list is compared, so a status sent twice in one pass would fail too.
      EXPECT_EQ(sent, std::vector<std::string>{*c.sent});
    } else {
      EXPECT_TRUE(sent.empty());
    }
    EXPECT_EQ(w.task("t1").column, c.column);
    EXPECT_EQ(w.activity("t1").status_from_file, c.file_word);
  }
}

TEST(StatusWatcherRules, ABellIsConsumedOnceAndOutputAfterItEndsTheWait) {
  Watcher w;
  w.track("t1", [](auto& a) { a.bell_pending = true; });
  w.pass();
  // The pass takes the pending mark away; left in place, it would turn the task "waiting" again at
  // every pass.
  EXPECT_FALSE(w.activity("t1").bell_pending);
  w.clock.advance(1s);
  {
    std::lock_guard lock(w.app().activity.mutex);
    w.app().activity.value["t1"].last_output = w.clock.now();  // 1 s after the bell
  }
  // Output 1 s after the bell is under the 1.5 s gap, so this pass sends nothing and the wait
  // continues.
  w.pass();
  w.clock.advance(1s);
  {
    std::lock_guard lock(w.app().activity.mutex);
    w.app().activity.value["t1"].last_output = w.clock.now();  // 2 s after it
  }
  // Now the latest output is 2 s after the bell, which ends the wait, clears its start time and
  // moves the card to progress.
  w.pass();
  EXPECT_EQ(w.statuses_sent("t1"), (std::vector<std::string>{"waiting", "working"}));
  EXPECT_FALSE(w.activity("t1").bell_waiting_since);
  EXPECT_EQ(w.task("t1").column, "progress");
}

TEST(StatusWatcherRules, AntigravityBellsInARowTurnWaitingOnceTheLastIsOneAndAHalfSecondsOld) {
  Watcher w;
  w.track("t1", [&](auto& a) { a.is_antigravity = true; });
  for (int i = 0; i < 3; ++i) {
    {
      std::lock_guard lock(w.app().activity.mutex);
      auto& a = w.app().activity.value["t1"];
      a.bell_pending = true;
      // Each new bell restarts the 1.5 s. The pass that follows 700 ms later finds it too young,
      // so a row of bells sends nothing while it lasts.
      a.last_bell = w.clock.now();
    }
    w.clock.advance(700ms);
    w.pass();
    EXPECT_TRUE(w.statuses_sent("t1").empty());
  }
  // The third bell is now 700 + 700 = 1400 ms old, still short of 1500 ms; the next step makes it
  // 2100 ms and "waiting" is sent.
  w.clock.advance(700ms);
  w.pass();
  EXPECT_TRUE(w.statuses_sent("t1").empty());
  w.clock.advance(700ms);
  w.pass();
  EXPECT_EQ(w.statuses_sent("t1"), std::vector<std::string>{"waiting"});
}

TEST(StatusWatcherRules, ATaskWithoutAnAgentTerminalGetsNoStatus) {
  Watcher w;
  {
    std::lock_guard lock(w.app().activity.mutex);
    auto a = pty::fresh_activity(w.clock.now());
    a.bell_pending = true;
    // The record is stored directly instead of through track, which would also attach a terminal.
    // Bell and file are both there and both must be ignored.
    w.app().activity.value["t1"] = a;
  }
  w.status_file("t1", "done");
  w.pass();
  EXPECT_TRUE(w.events("task-status").empty());
  EXPECT_EQ(w.task("t1").column, "backlog");
}

// ---- status files

TEST(StatusWatcherFiles, AWordIsTakenOnceAndReadAgainOnlyWhenItsWriteTimeChanges) {
  Watcher w;
  w.track("t1", [](auto& a) { a.bell_pending = true; });  // the file's word replaces the bell
  const auto path = w.status_file("t1", "working\n");
  w.pass();
  EXPECT_EQ(w.statuses_sent("t1"), std::vector<std::string>{"working"});
  EXPECT_FALSE(w.activity("t1").bell_pending);
  // The time kept is the watcher's clock at the pass, not the file's write time, because it is
  // compared with the instants of keystrokes.
  EXPECT_EQ(w.activity("t1").status_set_at, w.clock.now());

  // Rewritten with its old write time: not read again.
  const auto old_time = std::filesystem::last_write_time(path);
  // New content under the old write time: a task with an activity record must not notice it, which
  // shows that the write time decides and not the text.
  std::ofstream(path, std::ios::trunc) << "done";
  std::filesystem::last_write_time(path, old_time);
  w.clock.advance(700ms);
  w.pass();
  EXPECT_EQ(w.activity("t1").status_from_file, "working");

  // Setting the time a second ahead makes the change certain even where two quick writes would get
  // the same file time.
  std::filesystem::last_write_time(path, old_time + 1s);
  w.pass();
  EXPECT_EQ(w.statuses_sent("t1"), (std::vector<std::string>{"working", "done"}));
  EXPECT_EQ(w.task("t1").column, "review");
}

TEST(StatusWatcherFiles, AClaudeTasksFileIsReadEveryPassAndItsTerminalActivityIsIgnored) {
  Watcher w;
  // Without an activity record there is nothing to compare the write time with, so the file has to
  // be read at every pass.
  w.attach("t1");  // no activity record
  const auto path = w.status_file("t1", "working");
  w.pass();
  const auto old_time = std::filesystem::last_write_time(path);
  std::ofstream(path, std::ios::trunc) << "waiting";
  // The same trick with the write time as in the test above, but here the new word must be taken.
  std::filesystem::last_write_time(path, old_time);
  w.pass();
  // A second look at the same word sends nothing, since the status map already holds "waiting".
  w.pass();
  EXPECT_EQ(w.statuses_sent("t1"), (std::vector<std::string>{"working", "waiting"}));
  EXPECT_EQ(w.task("t1").column, "waiting");
}

TEST(StatusWatcherFiles, AFileThatCannotBeTakenLeavesTheStatusAsItWas) {
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path&)> make;
  };
  const std::vector<Case> cases = {
      {"empty", [](const auto& p) { std::ofstream(p, std::ios::trunc); }},
      {"white space only", [](const auto& p) { std::ofstream(p, std::ios::trunc) << " \n\t "; }},
      {"another word", [](const auto& p) { std::ofstream(p, std::ios::trunc) << "tooltime"; }},
      {"a hook's word in another case",
       [](const auto& p) { std::ofstream(p, std::ios::trunc) << "Done"; }},
      {"a hook's word and more",
       [](const auto& p) { std::ofstream(p, std::ios::trunc) << "done\nworking"; }},
      {"larger than the limit",
       [](const auto& p) {
         // One byte over the limit, the smallest size that must be refused.
         std::ofstream(p, std::ios::trunc) << std::string(status_file_limit + 1, 'x');
       }},
      {"missing", [](const auto& p) { std::filesystem::remove(p); }},
      {"a folder",
       [](const auto& p) {
         std::filesystem::remove(p);
         std::filesystem::create_directory(p);
       }},
      {"a FIFO without a writer",
       [](const auto& p) {
         // A plain blocking open of a FIFO for reading would wait for a writer and hang the pass.
         std::filesystem::remove(p);
         ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0);
       }},
      {"unreadable",
       [](const auto& p) {
         std::ofstream(p, std::ios::trunc) << "done";
         std::filesystem::permissions(p, std::filesystem::perms::none);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Run with and without an activity record, because the two kinds of task decide differently
    // when to read the file.
    for (const bool tracked : {true, false}) {
      Watcher w;
      if (tracked)
        w.track("t1", [](auto& a) { a.status_from_file = "waiting"; });
      else
        w.attach("t1");
      w.set_status("t1", "waiting");
      // Registers the path with an empty file first, so that the watcher knows it even in the
      // cases where `make` then removes or replaces the file.
      const auto path = w.status_file("t1", "");
      c.make(path);
      if (getuid() == 0 && std::string_view(c.name) == "unreadable") continue;  // root reads all
      w.pass();
      EXPECT_TRUE(w.events("task-status").empty());
      if (tracked) {
        EXPECT_EQ(w.activity("t1").status_from_file, "waiting");
      }
    }
  }
}

TEST(StatusWatcherFiles, TheWordIsTrimmedAndOnlyTheHooksWordsAreTaken) {
  // The size limit is inclusive: limit - 4 blanks plus the 4 letters of "done" make exactly the
  // limit and are taken. The no-break space and the em space are trimmed like ASCII blanks, and a
  // trimmed word off the list, such as "idle", still gives nothing.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"done", "done"},
      {"  waiting\r\n", "waiting"},
      {"\u00a0working\u2003", "working"},
      {std::string(status_file_limit - 4, ' ') + "done", "done"},
      {"\u00a0busy\u2003", std::nullopt},
      {"tooltime", std::nullopt},
      {"idle", std::nullopt},
      {std::string(status_file_limit, 'w'), std::nullopt},
      {" ", std::nullopt},
  };
  kivo::test::TempDir dir("status-word");
  for (const auto& [content, word] : cases) {
    const auto path = dir / "word";
    std::ofstream(path, std::ios::trunc) << content;
    // The content is printed on failure, as the cases have no names.
    EXPECT_EQ(read_status_word(path), word) << content;
  }
}

// ---- column moves and saves

TEST(StatusWatcherMoves, AMoveIsSavedWithTheNewColumnAndSentAsTaskColumn) {
  Watcher w;
  w.track("t1");
  w.status_file("t1", "waiting");
  w.pass();
  const auto saved = w.saved_task("t1");
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->column, "waiting");
  // The fake clock's wall time replaces the 100 the task started with.
  EXPECT_EQ(saved->column_since, 1'700'000'000u);
  // The expected event is built from the card as it is on the board after the pass, so event and
  // board cannot disagree.
  EXPECT_EQ(w.events("task-column"),
            std::vector<Json>{core::task_column_json(core::task_column_payload(w.task("t1")))});
  EXPECT_EQ(w.events("task-column")[0]["column"], "waiting");
}

TEST(StatusWatcherMoves, APinnedCardStaysOnDoneAndIsUnpinnedAndMovedOnWorking) {
  core::AppState state = board_state();
  state.tasks[0].column = "done";
  state.tasks[0].pinned = true;
  Watcher w(std::move(state));
  w.track("t1");
  // "done" would move an unpinned card to the review column. For a pinned one the status is sent,
  // but there is no move, no event and no save.
  const auto path = w.status_file("t1", "done");
  w.pass();
  EXPECT_EQ(w.statuses_sent("t1"), std::vector<std::string>{"done"});
  EXPECT_EQ(w.task("t1").column, "done");
  EXPECT_TRUE(w.task("t1").pinned);
  EXPECT_TRUE(w.events("task-column").empty());
  EXPECT_FALSE(w.saved_task("t1"));

  std::ofstream(path, std::ios::trunc) << "working";
  // Pushes the write time forward so the second word is read even if both writes fell into the
  // same tick of the file clock.
  std::filesystem::last_write_time(path, std::filesystem::last_write_time(path) + 1s);
  w.pass();
  EXPECT_EQ(w.task("t1").column, "progress");
  // "working" overrides the pin: the card moves and loses it in one step, and the saved file must
  // show both.
  EXPECT_FALSE(w.task("t1").pinned);
  ASSERT_TRUE(w.saved_task("t1"));
  EXPECT_FALSE(w.saved_task("t1")->pinned);
}

TEST(StatusWatcherMoves, APinnedCardAlreadyInTheTargetIsOnlyUnpinned) {
  core::AppState state = board_state();
  state.tasks[0].column = "waiting";
  state.tasks[0].pinned = true;
  Watcher w(std::move(state));
  w.track("t1");
  w.status_file("t1", "waiting");
  w.pass();
  EXPECT_FALSE(w.task("t1").pinned);
  // The card did not change its column, so its time there is kept. The event is still sent because
  // the pin changed.
  EXPECT_EQ(w.task("t1").column_since, 100u);
  ASSERT_EQ(w.events("task-column").size(), 1u);
  EXPECT_EQ(w.events("task-column")[0]["pinned"], false);
}

TEST(StatusWatcherMoves, NoMoveNoSaveNoTaskColumn) {
  struct Case {
    const char* name;
    std::function<void(core::AppState&)> change;
  };
  const std::vector<Case> cases = {
      {"already in the target column", [](auto& s) { s.tasks[0].column = "waiting"; }},
      {"a draft", [](auto& s) { s.tasks[0].draft = core::Draft{}; }},
      {"a project without a waiting column",
       [](auto& s) {
         // With the waiting column removed the status has no target, so the card stays where it
         // is.
         auto& columns = s.projects[0].board.columns;
         std::erase_if(columns, [](const auto& c) { return c.rule == core::ColumnRule::waiting; });
       }},
      {"a task whose project is gone", [](auto& s) { s.tasks[0].project_id = "gone"; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    core::AppState state = board_state();
    c.change(state);
    // Remembered before `state` is moved into the fixture, since it may not be read from there
    // afterwards.
    const std::string column = state.tasks[0].column;
    Watcher w(std::move(state));
    w.track("t1");
    w.status_file("t1", "waiting");
    w.pass();
    EXPECT_EQ(w.statuses_sent("t1"), std::vector<std::string>{"waiting"});
    EXPECT_EQ(w.task("t1").column, column);
    EXPECT_TRUE(w.events("task-column").empty());
    // No file at all, not just an unchanged one: a pass that moves nothing must not write the
    // state.
    EXPECT_FALSE(std::filesystem::exists(w.state_path()));
    // The status is still told to the user.
    EXPECT_EQ(w.notifier.shown.size(), 1u);
  }
}

TEST(StatusWatcherMoves, TheFirstColumnWithTheRuleIsTheTarget) {
  core::AppState state = board_state();
  auto& columns = state.projects[0].board.columns;
  // Put before the board's own column with the done rule, which is why the card lands in "triage"
  // and not in review.
  columns.insert(columns.begin(), core::Column{"triage", "Triage", "#fff", core::ColumnRule::done});
  Watcher w(std::move(state));
  w.track("t1");
  w.status_file("t1", "done");
  w.pass();
  EXPECT_EQ(w.task("t1").column, "triage");
}

// ---- notifications

TEST(StatusWatcherNotifications, ShownForWaitingAndDoneWhileTheWindowIsNotFocused) {
  struct Case {
    const char* name;
    std::string word;
    // Without a value there is no window, which counts as not focused.
    std::optional<bool> focused;
    bool english;
    bool enabled;
    std::string title;
    // Without a value no notification may be shown.
    std::optional<std::string> body;
  };
  // In the escape case the control characters go and the printable rest stays: "Fix", ESC,
  // "]0;owned", BEL becomes "Fix]0;owned". The literal is split before "31m" because the hex
  // escape would otherwise swallow the digits. A title with nothing left is treated like an empty
  // one.
  const std::vector<Case> cases = {
      {"done, no window, English", "done", std::nullopt, true, true, "Fix login",
       "Fix login is done"},
      {"waiting, unfocused, English", "waiting", false, true, true, "Fix login",
       "Fix login is waiting for you"},
      {"done, Portuguese", "done", false, false, true, "Fix login", "Fix login terminou"},
      {"waiting, Portuguese", "waiting", std::nullopt, false, true, "Fix login",
       "Fix login está esperando você"},
      {"empty title, English", "done", false, true, true, "", "New task is done"},
      {"empty title, Portuguese", "waiting", false, false, true, "",
       "Nova tarefa está esperando você"},
      // A title is shown as plain text: no escape, title sequence or 8-bit CSI gets through.
      {"title with escapes", "done", false, true, true,
       "Fix\x1b]0;owned\x07 login\x1b[2J\xc2\x9b"
       "31m",
       "Fix]0;owned login[2J31m is done"},
      {"title of controls only", "done", false, true, true, "\x1b\x07\xc2\x9b", "New task is done"},
      {"focused window", "done", true, true, true, "Fix login", std::nullopt},
      {"notifications off", "done", false, true, false, "Fix login", std::nullopt},
      {"working is never told", "working", false, true, true, "Fix login", std::nullopt},
      {"another word is never told", "busy", false, true, true, "Fix login", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    core::AppState state = board_state();
    state.tasks[0].title = c.title;
    state.settings.notifications = c.enabled;
    Watcher w(std::move(state));
    w.app().english.store(c.english);
    w.handle().focused = c.focused;
    w.track("t1");
    w.status_file("t1", c.word);
    w.pass();
    w.pass();  // a steady status is told once
    if (c.body) {
      ASSERT_EQ(w.notifier.shown.size(), 1u);
      EXPECT_EQ(w.notifier.shown[0].first, "Kivo");
      EXPECT_EQ(w.notifier.shown[0].second, *c.body);
    } else {
      EXPECT_TRUE(w.notifier.shown.empty());
    }
  }
}

TEST(StatusWatcherNotifications, ATaskNoLongerOnTheBoardIsToldAsANewTask) {
  Watcher w;
  w.app().english.store(true);
  // Attached under an id that no task on the board has, so there is no title to show and the text
  // for an untitled task is used.
  w.attach("gone");
  w.status_file("gone", "done");
  w.pass();
  ASSERT_EQ(w.notifier.shown.size(), 1u);
  EXPECT_EQ(w.notifier.shown[0].second, "New task is done");
}

// ---- the thread

TEST(StatusWatcherThread, RunsPassesUntilStoppedAndStartsOnlyOnce) {
  Watcher w;
  w.attach("t1");
  w.status_file("t1", "waiting");
  // Set before the start, so that the watcher's thread does not send a real desktop notification.
  w.app().notifier = std::make_shared<RecordingNotifier>();
  // From here the passes run on the watcher's own thread, not through pass, so events may arrive
  // at any moment and are read under the handle's lock.
  ASSERT_TRUE(w.app().start_services());
  EXPECT_FALSE(w.app().start_services());  // a second start does nothing
  // Polls for at most 10 s and leaves at the first event; if none comes, the comparison below
  // fails instead of the test hanging.
  const auto end = std::chrono::steady_clock::now() + 10s;
  while (w.statuses_sent("t1").empty() && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(20ms);
  EXPECT_EQ(w.statuses_sent("t1"), std::vector<std::string>{"waiting"});
  w.app().stop();
  // Checked right after stop without waiting, so stop must not return while the thread still
  // counts as running.
  EXPECT_FALSE(w.app().status_watcher.running());
  EXPECT_FALSE(w.app().start_services());  // never again once stopped
  EXPECT_FALSE(w.app().status_watcher.running());
}

}  // namespace
}  // namespace kivo::desktop::test
