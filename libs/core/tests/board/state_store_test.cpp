// Tests of the state store: load with retries and backups, the load repairs, and the save.
#include "kivo/core/board/state_store.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <random>
#include <set>
#include <stop_token>
#include <thread>

#include "kivo/core/board/shared_board.hpp"
#include "kivo/core/board/state_json.hpp"
#include "kivo_test/scoped_durations.hpp"
#include "kivo_test/temp_dir.hpp"

namespace kivo::core {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::read_file;
using test::TempDir;
using test::write_file;

constexpr std::uint64_t fixed_secs = 1700000000;

StateFile fixed_clock_file(const fs::path& path, std::uint64_t secs = fixed_secs) {
  return StateFile(path, [secs] { return secs; });
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

Project project(std::string id, std::string path, std::vector<Column> columns = default_columns()) {
  Project p;
  p.id = std::move(id);
  p.name = "P";
  p.location = Location::local(std::move(path));
  p.base_branch = "main";
  p.board.columns = std::move(columns);
  return p;
}

Task task(std::string id, std::string project_id, std::string column = "progress") {
  Task t;
  t.id = std::move(id);
  t.project_id = std::move(project_id);
  t.title = "T";
  t.branch = "kivo/t";
  t.worktree = "/wt/" + t.id;
  t.port = 3100;
  t.created_at = 42;
  t.column = std::move(column);
  t.column_since = 99;
  return t;
}

class StateStore : public ::testing::Test {
 protected:
  void SetUp() override { durations->state_read_retry = 20ms; }
  test::ScopedDurations durations;
  TempDir dir{"state-store"};
  fs::path state_path() const { return dir / "state.json"; }
};

TEST_F(StateStore, MissingFileGivesTheEmptyStateAndWritesNothing) {
  StateFile file(state_path());
  EXPECT_EQ(load_state(file), AppState{});
  EXPECT_TRUE(names_in(dir.path()).empty());
  EXPECT_EQ(file.pending_backup(), StateFile::PendingBackup::none);
}

TEST_F(StateStore, SaveWritesTheExactBytesAndCreatesTheFolder) {
  AppState s;
  s.projects.push_back(project("p", "/p"));
  s.tasks.push_back(task("t", "p"));
  s.tasks[0].title = "tarefa com acentuação";
  StateFile file(dir / "deep" / "er" / "state.json");
  ASSERT_TRUE(save_state(file, s).ok());
  EXPECT_EQ(read_file(file.path()), write_app_state(s));
  EXPECT_EQ(names_in(dir / "deep" / "er"), std::vector<std::string>{"state.json"});
  StateFile again(file.path());
  EXPECT_EQ(load_state(again), s);
}

TEST_F(StateStore, FailedSaveAnswersTheSystemMessageAndTheNextSaveWrites) {
  fs::create_directories(state_path() / "blocker");  // a folder where the file should be
  StateFile file(state_path());
  AppState s;
  s.links_paused = true;
  const Status failed = persist_state(file, s);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), std::system_category().message(EISDIR));
  EXPECT_FALSE(fs::exists(file.temp_path()));
  fs::remove_all(state_path());
  ASSERT_TRUE(persist_state(file, s).ok());
  EXPECT_EQ(read_file(state_path()), write_app_state(s));
}

// The application's board saves through its state file only when a change asks for it, and a
// failed save keeps the change in memory and answers the system's message.
TEST_F(StateStore, FileBoardSavesTheChangesThatAskForIt) {
  FileBoard board(StateFile(state_path()), AppState{});
  ASSERT_TRUE(board
                  .change([](AppState& s) {
                    s.links_paused = true;
                    return false;
                  })
                  .ok());
  EXPECT_FALSE(fs::exists(state_path()));
  ASSERT_TRUE(board
                  .change([](AppState& s) {
                    s.projects.push_back(project("p", "/p"));
                    return true;
                  })
                  .ok());
  EXPECT_EQ(read_file(state_path()), write_app_state(board.snapshot()));
  EXPECT_TRUE(board.snapshot().links_paused);

  fs::remove(state_path());
  fs::create_directories(state_path() / "blocker");
  auto guard = board.lock();
  guard->tasks.push_back(task("t", "p"));
  const Status failed = guard.save();
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), std::system_category().message(EISDIR));
  EXPECT_EQ(board.snapshot().tasks.size(), 1u);
}

// --- Saves after the lock -------------------------------------------------------------------

// A board whose saves wait at a gate the test opens, and which records what each save wrote.
class GatedBoard final : public SharedBoard {
 public:
  explicit GatedBoard(AppState state = {}) : SharedBoard(std::move(state)) {}

  void close_gate() {
    std::lock_guard lock(mutex_);
    open_ = false;
  }
  void open_gate() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    changed_.notify_all();
  }
  // Waits until `n` saves have started.
  void wait_for_started(int n) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return started_ >= n; });
  }
  std::vector<std::string> written() {
    std::lock_guard lock(mutex_);
    return written_;
  }
  std::string last_written() {
    std::lock_guard lock(mutex_);
    return written_.empty() ? std::string() : written_.back();
  }
  bool overlapped() const { return overlapped_; }

 private:
  Status persist(const std::string& text) override {
    if (running_.fetch_add(1) != 0) overlapped_ = true;
    std::unique_lock lock(mutex_);
    ++started_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return open_; });
    written_.push_back(text);
    running_.fetch_sub(1);
    return {};
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = true;
  int started_ = 0;
  std::vector<std::string> written_;
  std::atomic<int> running_{0};
  std::atomic<bool> overlapped_{false};
};

// While a save is still on its way to the disk, readers and the next change take the lock at
// once; the change answers only after the bytes that hold it are written.
TEST(BoardSaves, ReadersAndChangesDoNotWaitForAFlush) {
  GatedBoard board;
  board.close_gate();
  std::atomic<bool> answered{false};
  std::thread writer([&] {
    EXPECT_TRUE(board
                    .change([](AppState& s) {
                      s.links_paused = true;
                      return true;
                    })
                    .ok());
    answered = true;
  });
  board.wait_for_started(1);

  // The save is held at the gate: the board still answers readers and takes changes.
  EXPECT_TRUE(board.published()->links_paused);
  EXPECT_TRUE(board.snapshot().links_paused);
  board.lock()->settings.language = "pt";
  EXPECT_FALSE(answered);

  board.open_gate();
  writer.join();
  EXPECT_TRUE(answered);
  ASSERT_EQ(board.written().size(), 1u);
  AppState first;
  first.links_paused = true;
  EXPECT_EQ(board.written()[0], write_app_state(first));
}

// Many writers at once: the saves never overlap, each writes a newer board than the one before,
// and every change answers only after a save that holds it; saves made meanwhile share one.
TEST(BoardSaves, ConcurrentChangesAnswerAfterASaveThatHoldsThem) {
  GatedBoard board;
  board.close_gate();
  constexpr int writers = 12;
  constexpr int changes_each = 10;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  std::thread first([&] {
    (void)board.change([](AppState& s) {
      s.projects.push_back(project("p", "/p"));
      return true;
    });
  });
  board.wait_for_started(1);  // everyone else queues behind a held save
  for (int w = 0; w < writers; ++w) {
    threads.emplace_back([&, w] {
      for (int i = 0; i < changes_each; ++i) {
        const std::string id = "t" + std::to_string(w) + "-" + std::to_string(i);
        if (!board
                 .change([&](AppState& s) {
                   s.tasks.push_back(task(id, "p"));
                   return true;
                 })
                 .ok()) {
          ++failures;
          continue;
        }
        // Answered: the last save written must already hold this task.
        const std::string last = board.last_written();
        if (last.find("\"" + id + "\"") == std::string::npos) ++failures;
      }
    });
  }
  std::this_thread::sleep_for(20ms);  // let changes pile up behind the held save
  board.open_gate();
  first.join();
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures, 0);
  EXPECT_FALSE(board.overlapped());

  const std::vector<std::string> written = board.written();
  EXPECT_LT(written.size(), std::size_t{writers * changes_each + 1});
  std::size_t previous = 0;
  for (const std::string& text : written) {
    auto state = read_app_state(text);
    ASSERT_TRUE(state.ok());
    EXPECT_GE(state->tasks.size(), previous);
    previous = state->tasks.size();
  }
  EXPECT_EQ(written.back(), write_app_state(board.snapshot()));
  EXPECT_EQ(previous, std::size_t{writers * changes_each});
}

// Readers share one published copy until the board is locked again; a copy already handed out
// keeps the board as it was.
TEST_F(StateStore, PublishedBoardIsSharedUntilTheNextLock) {
  FileBoard board(StateFile(state_path()), AppState{});
  const auto first = board.published();
  EXPECT_EQ(board.published(), first);
  board.lock()->links_paused = true;
  const auto second = board.published();
  EXPECT_NE(second, first);
  EXPECT_FALSE(first->links_paused);
  EXPECT_TRUE(second->links_paused);
  (void)board.change([](AppState&) { return false; });  // a lock that changes nothing
  EXPECT_NE(board.published(), second);
  EXPECT_EQ(*board.published(), *second);
}

TEST_F(StateStore, TheLoadedBoardIsPublishedAsItIsAndItsFirstChangeKeepsEveryRecord) {
  AppState loaded;
  loaded.projects.push_back(project("p", "/p"));
  for (int i = 0; i < 20; ++i) loaded.tasks.push_back(task("t" + std::to_string(i), "p"));
  FileBoard board(StateFile(state_path()), loaded);
  const auto first = board.published();
  EXPECT_EQ(*first, loaded);
  EXPECT_EQ(board.published(), first);
  EXPECT_EQ(board.snapshot(), loaded);
  {
    auto guard = board.lock();
    guard->tasks[5].title = "Renamed";
    ASSERT_TRUE(guard.save().ok());
  }
  EXPECT_EQ(*first, loaded) << "a copy still held keeps the board as it was";
  AppState expected = loaded;
  expected.tasks[5].title = "Renamed";
  EXPECT_EQ(*board.published(), expected);
  StateFile file(state_path());
  EXPECT_EQ(load_state(file), expected);
}

// A save of the settings alone writes every change made since the last save, also those of
// a lock that was let go without saving.
TEST(BoardSaves, ASaveOfTheSettingsAloneHoldsEveryEarlierChange) {
  AppState start;
  start.projects.push_back(project("p", "/p"));
  for (int i = 0; i < 5; ++i) start.tasks.push_back(task("t" + std::to_string(i), "p"));
  GatedBoard board(start);
  ASSERT_TRUE(board
                  .change([](AppState& s) {
                    s.links_paused = true;
                    return true;
                  })
                  .ok());
  {
    auto guard = board.lock();
    guard->tasks[2].title = "changed, not saved";  // kept in memory for the next save
    guard->projects[0].name = "renamed";
  }
  for (const char* language : {"pt", "en"}) {
    auto guard = board.lock();
    guard.settings().language = language;
    ASSERT_TRUE(guard.save().ok());
    EXPECT_EQ(board.last_written(), write_app_state(board.snapshot())) << language;
  }
  EXPECT_NE(board.last_written().find("changed, not saved"), std::string::npos);
}

// wait_for_change answers once for the saves made since it last answered, never for a lock
// that saved nothing, and false once stopped.
TEST(BoardSaves, WaitForChangeAnswersForSavedChangesOnly) {
  GatedBoard board;
  std::stop_source stop;
  std::atomic<int> woken{0};
  std::thread waiter([&] {
    while (board.wait_for_change(stop.get_token())) ++woken;
  });
  (void)board.change([](AppState&) { return false; });
  board.lock()->links_paused = true;
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(woken, 0);
  ASSERT_TRUE(board
                  .change([](AppState& s) {
                    s.settings.language = "pt";
                    return true;
                  })
                  .ok());
  const auto give_up = std::chrono::steady_clock::now() + 5s;
  while (woken == 0 && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(woken, 1);
  stop.request_stop();
  waiter.join();
}

// While a thread makes the next published copy after every save, each change's answer is seen
// by every reader that asks after it, and no reader sees a board halfway through a change.
TEST(BoardSaves, CopiesMadeAheadAreNeverStaleOrTorn) {
  GatedBoard board;
  std::stop_source stop;
  std::thread ahead([&] {
    while (board.wait_for_change(stop.get_token())) (void)board.published();
  });
  std::atomic<bool> writing{true};
  std::atomic<int> stale{0}, torn{0};
  // Each change adds a task and writes the number of tasks into the settings.
  auto consistent = [](const AppState& s) {
    return s.settings.ui_font == (s.tasks.empty() ? "Inter" : std::to_string(s.tasks.size()));
  };
  std::thread reader([&] {
    while (writing) {
      if (!consistent(*board.published())) ++torn;
    }
  });
  std::vector<std::thread> writers;
  for (int w = 0; w < 4; ++w) {
    writers.emplace_back([&, w] {
      for (int i = 0; i < 40; ++i) {
        const std::string id = "t" + std::to_string(w) + "-" + std::to_string(i);
        const Status saved = board.change([&](AppState& s) {
          s.tasks.push_back(task(id, "p"));
          s.settings.ui_font = std::to_string(s.tasks.size());
          return true;
        });
        EXPECT_TRUE(saved.ok());
        const auto seen = board.published();
        if (std::none_of(seen->tasks.begin(), seen->tasks.end(),
                         [&](const Task& t) { return t.id == id; }))
          ++stale;
        if (!consistent(*seen)) ++torn;
      }
    });
  }
  for (auto& t : writers) t.join();
  writing = false;
  reader.join();
  stop.request_stop();
  ahead.join();
  EXPECT_EQ(stale, 0);
  EXPECT_EQ(torn, 0);
  EXPECT_EQ(board.published()->tasks.size(), 160u);
}

// A copy let go by its readers is written over for the next one: the next copy is the board as
// it stands, whatever the old one held, and a copy still held is never written over.
TEST_F(StateStore, ACopyLetGoIsReusedAsTheBoardStands) {
  AppState start;
  start.projects.push_back(project("p", "/p"));
  for (int i = 0; i < 30; ++i) start.tasks.push_back(task("t" + std::to_string(i), "p"));
  start.tasks[3].pr = PrInfo{7, PrState::open, "https://example.invalid/7", 9};
  FileBoard board(StateFile(state_path()), start);
  // From the second round on, each new copy is written over the one held in the round before.
  for (int round = 0; round < 4; ++round) {
    const auto held = board.published();
    const AppState before = *held;
    {
      auto guard = board.lock();
      guard->tasks.erase(guard->tasks.begin() + round);
      guard->tasks.back().title = std::string(200, static_cast<char>('a' + round));
      guard->tasks[3].pr.reset();
      guard->projects[0].repos = {{"api", "main"}};
    }
    const auto next = board.published();
    EXPECT_EQ(*next, board.snapshot()) << round;
    EXPECT_EQ(*held, before) << "a copy still held keeps the board as it was";
  }
}

TEST_F(StateStore, FolderThatCannotBeCreatedFailsTheSave) {
  write_file(dir / "file", "x");
  StateFile file(dir / "file" / "state.json");
  const Status s = save_state(file, AppState{});
  ASSERT_FALSE(s.ok());
  EXPECT_FALSE(s.error().empty());
}

TEST_F(StateStore, CorruptFilesAreCopiedAsideAndTheBoardStartsEmpty) {
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"zero bytes", ""},
      {"whitespace only", "  \n"},
      {"byte-order mark", "\xEF\xBB\xBF{}"},
      {"trailing text", "{} {}"},
      {"wrong shape", R"({"projects":{}})"},
      {"not JSON", "state"},
  };
  std::uint64_t secs = 100;
  for (const auto& [why, bytes] : cases) {
    SCOPED_TRACE(why);
    write_file(state_path(), bytes);
    StateFile file = fixed_clock_file(state_path(), ++secs);
    EXPECT_EQ(load_state(file), AppState{});
    EXPECT_EQ(read_file(file.corrupt_backup_path(secs)), bytes);
    EXPECT_EQ(read_file(state_path()), bytes);  // stays until the next save
    EXPECT_EQ(file.pending_backup(), StateFile::PendingBackup::none);
  }
  EXPECT_EQ(dir / "state.json.corrupt-101",
            fixed_clock_file(state_path(), 101).corrupt_backup_path(101));
}

TEST_F(StateStore, ZeroByteFileIsCopiedAgainAtEachStartUntilASave) {
  write_file(state_path(), "");
  StateFile first = fixed_clock_file(state_path(), 10);
  (void)load_state(first);
  StateFile second = fixed_clock_file(state_path(), 11);
  (void)load_state(second);
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"state.json", "state.json.corrupt-10",
                                                            "state.json.corrupt-11"}));
  ASSERT_TRUE(save_state(second, AppState{}).ok());
  EXPECT_EQ(read_file(state_path()), write_app_state(AppState{}));
  StateFile third = fixed_clock_file(state_path(), 12);
  (void)load_state(third);
  EXPECT_FALSE(fs::exists(third.corrupt_backup_path(12)));
}

TEST_F(StateStore, UnreadableFileIsRenamedAsideAfterSixReadsAtTheRealPace) {
  durations->state_read_retry = Durations{}.state_read_retry;
  fs::create_directories(state_path() / "inside");  // read() fails with EISDIR
  StateFile file = fixed_clock_file(state_path());
  EXPECT_EQ(load_state(file), AppState{});
  EXPECT_FALSE(fs::exists(state_path()));
  EXPECT_TRUE(fs::is_directory(file.unreadable_backup_path(fixed_secs) / "inside"));
  EXPECT_EQ(file.unreadable_backup_path(fixed_secs).filename(), "state.json.unreadable-1700000000");
}

TEST_F(StateStore, FileReleasedWithinTheRetriesIsReadOnALaterTry) {
  durations->state_read_retry = 100ms;
  AppState want;
  want.settings.language = "pt";
  // A link to itself cannot be opened (ELOOP); a rename then replaces it with a good file at once.
  fs::create_symlink("state.json", state_path());
  write_file(dir / "ready", write_app_state(want));
  std::thread release([&] {
    std::this_thread::sleep_for(150ms);
    fs::rename(dir / "ready", state_path());
  });
  StateFile file = fixed_clock_file(state_path());
  const AppState got = load_state(file);
  release.join();
  EXPECT_EQ(got, want);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"state.json"});
}

TEST_F(StateStore, InvalidUtf8IsReplacedAndNovaTarefaCleared) {
  AppState s;
  s.projects.push_back(project("p", "/p"));
  for (const char* title : {"Nova tarefa", "Nova tarefa ", "nova tarefa", "Xa\x01"}) {
    s.tasks.push_back(task("t" + std::to_string(s.tasks.size()), "p"));
    s.tasks.back().title = title;
  }
  std::string bytes = write_app_state(s);
  const auto at = bytes.find("Xa\\u0001");
  ASSERT_NE(at, std::string::npos);
  bytes.replace(at, 8, "Xa\xFF\xC0");  // two invalid bytes inside a string
  write_file(state_path(), bytes);
  StateFile file(state_path());
  const AppState got = load_state(file);
  ASSERT_EQ(got.tasks.size(), 4u);
  EXPECT_EQ(got.tasks[0].title, "");
  EXPECT_EQ(got.tasks[1].title, "Nova tarefa ");
  EXPECT_EQ(got.tasks[2].title, "nova tarefa");
  EXPECT_EQ(got.tasks[3].title, "Xa\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(read_file(state_path()), bytes);  // the load alone writes nothing
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"state.json"});
}

// --- Backups and the temporary file never replace or follow what is there ----------------------

TEST_F(StateStore, ABackupNeverReplacesAFileOrFollowsALinkOfItsName) {
  const fs::path victim = dir / "victim";
  write_file(victim, "precious");
  StateFile first = fixed_clock_file(state_path());
  fs::create_symlink(victim, first.corrupt_backup_path(fixed_secs));
  write_file(state_path(), "{ first");
  (void)load_state(first);
  StateFile second = fixed_clock_file(state_path());  // another start in the same second
  write_file(state_path(), "{ second");
  (void)load_state(second);
  EXPECT_EQ(read_file(victim), "precious");
  EXPECT_EQ(read_file(first.corrupt_backup_path(fixed_secs, 2)), "{ first");
  EXPECT_EQ(read_file(first.corrupt_backup_path(fixed_secs, 3)), "{ second");
  EXPECT_EQ(first.corrupt_backup_path(fixed_secs, 2).filename(), "state.json.corrupt-1700000000-2");

  // The same for a file that cannot be read: it moves to the first free name.
  fs::remove(state_path());
  fs::create_directories(state_path() / "unreadable");
  write_file(first.unreadable_backup_path(fixed_secs), "an earlier one");
  StateFile third = fixed_clock_file(state_path());
  (void)load_state(third);
  EXPECT_EQ(read_file(third.unreadable_backup_path(fixed_secs)), "an earlier one");
  EXPECT_TRUE(fs::is_directory(third.unreadable_backup_path(fixed_secs, 2) / "unreadable"));
  EXPECT_FALSE(fs::exists(state_path()));
}

TEST_F(StateStore, TheSaveRemovesALeftoverTemporaryFileAndNeverWritesThroughALink) {
  const fs::path victim = dir / "victim";
  write_file(victim, "precious");
  StateFile file(state_path());
  AppState s;
  s.links_paused = true;
  const struct {
    const char* what;
    std::function<void()> plant;
  } cases[] = {
      {"a link to another file", [&] { fs::create_symlink(victim, file.temp_path()); }},
      {"a link to nowhere", [&] { fs::create_symlink(dir / "nowhere", file.temp_path()); }},
      {"a leftover of a longer save",
       [&] { write_file(file.temp_path(), std::string(9000, 'x')); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.plant();
    ASSERT_TRUE(save_state(file, s).ok());
    EXPECT_EQ(read_file(state_path()), write_app_state(s));
    EXPECT_FALSE(fs::is_symlink(state_path()));
    EXPECT_FALSE(fs::exists(fs::symlink_status(file.temp_path())));
    EXPECT_EQ(read_file(victim), "precious");
    EXPECT_FALSE(fs::exists(dir / "nowhere"));
  }
}

// --- A backup that fails never lets a save replace the only copy ------------------------------

// Puts a folder under every name a backup of that second could take, so that making it fails.
void take_backup_names(const StateFile& file, StateFile::PendingBackup kind) {
  for (int attempt = 1; attempt <= backup_name_attempts; ++attempt) {
    const fs::path name = kind == StateFile::PendingBackup::corrupt
                              ? file.corrupt_backup_path(fixed_secs, attempt)
                              : file.unreadable_backup_path(fixed_secs, attempt);
    fs::create_directories(name / "x");
  }
}

void free_backup_names(const StateFile& file, StateFile::PendingBackup kind) {
  for (int attempt = 1; attempt <= backup_name_attempts; ++attempt) {
    fs::remove_all(kind == StateFile::PendingBackup::corrupt
                       ? file.corrupt_backup_path(fixed_secs, attempt)
                       : file.unreadable_backup_path(fixed_secs, attempt));
  }
}

TEST_F(StateStore, FailedCorruptBackupKeepsTheFileUntilTheBackupIsMade) {
  const std::string only_copy = R"({"projects": [ {"id": "precious" ]})";
  write_file(state_path(), only_copy);
  StateFile file = fixed_clock_file(state_path());
  take_backup_names(file, StateFile::PendingBackup::corrupt);  // the copy cannot be made
  EXPECT_EQ(load_state(file), AppState{});
  EXPECT_EQ(file.pending_backup(), StateFile::PendingBackup::corrupt);

  AppState changed;
  changed.settings.language = "en";
  const Status refused = persist_state(file, changed);
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().find("state.json"), std::string::npos) << refused.error();
  EXPECT_EQ(read_file(state_path()), only_copy);
  EXPECT_FALSE(fs::exists(file.temp_path()));

  free_backup_names(file, StateFile::PendingBackup::corrupt);
  ASSERT_TRUE(persist_state(file, changed).ok());
  EXPECT_EQ(read_file(file.corrupt_backup_path(fixed_secs)), only_copy);
  EXPECT_EQ(read_file(state_path()), write_app_state(changed));
  EXPECT_EQ(file.pending_backup(), StateFile::PendingBackup::none);
}

TEST_F(StateStore, FailedUnreadableBackupKeepsTheFileUntilTheBackupIsMade) {
  fs::create_directories(state_path() / "kept");
  StateFile file = fixed_clock_file(state_path());
  take_backup_names(file, StateFile::PendingBackup::unreadable);  // no free name to rename to
  EXPECT_EQ(load_state(file), AppState{});
  EXPECT_EQ(file.pending_backup(), StateFile::PendingBackup::unreadable);

  ASSERT_FALSE(save_state(file, AppState{}).ok());
  ASSERT_FALSE(save_state(file, AppState{}).ok());
  EXPECT_TRUE(fs::is_directory(state_path() / "kept"));

  free_backup_names(file, StateFile::PendingBackup::unreadable);
  ASSERT_TRUE(save_state(file, AppState{}).ok());
  EXPECT_TRUE(fs::is_directory(file.unreadable_backup_path(fixed_secs) / "kept"));
  EXPECT_EQ(read_file(state_path()), write_app_state(AppState{}));
}

TEST_F(StateStore, OwedBackupOfAFileThatIsGoneNoLongerBlocksSaves) {
  write_file(state_path(), "{");
  StateFile file = fixed_clock_file(state_path());
  take_backup_names(file, StateFile::PendingBackup::corrupt);
  (void)load_state(file);
  ASSERT_EQ(file.pending_backup(), StateFile::PendingBackup::corrupt);
  fs::remove(state_path());  // nothing left to protect
  ASSERT_TRUE(save_state(file, AppState{}).ok());
  EXPECT_EQ(read_file(state_path()), write_app_state(AppState{}));
}

// --- A save killed at any moment leaves a whole state ----------------------------------------

AppState big_state(int tasks) {
  AppState s;
  s.projects.push_back(project("p", "/p"));
  for (int i = 0; i < tasks; ++i) s.tasks.push_back(task("t" + std::to_string(i), "p"));
  return s;
}

TEST_F(StateStore, KilledInTheMiddleOfSavesTheFileIsAlwaysAWholeState) {
  const AppState small = big_state(1);
  const AppState large = big_state(400);
  StateFile file(state_path());
  ASSERT_TRUE(save_state(file, small).ok());
  std::mt19937 rng(12345);
  std::uniform_int_distribution<int> pause_us(0, 3000);
  constexpr int rounds = 200;
  for (int round = 0; round < rounds; ++round) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      StateFile own(state_path());
      for (unsigned i = 0;; ++i) {
        if (!save_state(own, i % 2 ? large : small).ok()) ::_exit(3);
      }
    }
    std::this_thread::sleep_for(std::chrono::microseconds(pause_us(rng)));
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "round " << round << " status " << status;
    auto on_disk = read_app_state(read_file(state_path()));
    ASSERT_TRUE(on_disk.ok()) << "round " << round << ": " << on_disk.error();
    EXPECT_TRUE(*on_disk == small || *on_disk == large) << "round " << round;
  }
}

// Fifty writers change a file board while the process is killed at any moment: every change
// that was answered is on the disk, and the file is always a whole state.
TEST_F(StateStore, KilledAmongFiftyWritersNoAnsweredChangeIsLost) {
  std::mt19937 rng(4242);
  std::uniform_int_distribution<int> pause_us(0, 40000);
  constexpr int rounds = 12;
  constexpr int writers = 50;
  std::size_t answered_in_all = 0;
  for (int round = 0; round < rounds; ++round) {
    fs::remove_all(state_path().parent_path());
    int acks[2];
    ASSERT_EQ(::pipe(acks), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(acks[0]);
      FileBoard board(StateFile(state_path()), big_state(300));
      std::vector<std::thread> threads;
      for (int w = 0; w < writers; ++w) {
        threads.emplace_back([&, w] {
          for (int i = 0;; ++i) {
            const std::string id = "w" + std::to_string(w) + "-" + std::to_string(i);
            const Status saved = board.change([&](AppState& s) {
              s.tasks.push_back(task(id, "p"));
              return true;
            });
            if (!saved.ok()) ::_exit(3);
            const std::string line = id + "\n";  // one write: whole lines in the pipe
            if (::write(acks[1], line.data(), line.size()) != static_cast<ssize_t>(line.size()))
              ::_exit(4);
          }
        });
      }
      for (auto& t : threads) t.join();
      ::_exit(0);
    }
    ::close(acks[1]);
    // The kill lands after the first answer, however slowly a loaded machine starts the writers,
    // so every round has answered changes to lose.
    std::string answered;
    char buffer[4096];
    while (answered.find('\n') == std::string::npos) {
      const ssize_t n = ::read(acks[0], buffer, sizeof buffer);
      if (n <= 0) break;
      answered.append(buffer, n);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(pause_us(rng)));
    ::kill(child, SIGKILL);
    for (ssize_t n; (n = ::read(acks[0], buffer, sizeof buffer)) > 0;) answered.append(buffer, n);
    ::close(acks[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "round " << round << " status " << status;
    ASSERT_TRUE(fs::exists(state_path())) << "round " << round;
    auto on_disk = read_app_state(read_file(state_path()));
    ASSERT_TRUE(on_disk.ok()) << "round " << round << ": " << on_disk.error();
    std::set<std::string> stored;
    for (const Task& t : on_disk->tasks) stored.insert(t.id);
    std::size_t start = 0;
    for (std::size_t end; (end = answered.find('\n', start)) != std::string::npos;
         start = end + 1) {
      const std::string id = answered.substr(start, end - start);
      ASSERT_TRUE(stored.contains(id)) << "round " << round << ": answered " << id << " is lost";
      ++answered_in_all;
    }
  }
  EXPECT_GT(answered_in_all, 0u);  // the kills did land among answered changes
}

// --- Repairs ----------------------------------------------------------------------------------

TEST(StateRepair, NothingToRepairChangesNothing) {
  AppState s;
  s.projects.push_back(project("p", "/p"));
  s.tasks.push_back(task("t", "p"));
  const AppState before = s;
  EXPECT_FALSE(repair_state(s));
  EXPECT_EQ(s, before);
}

TEST(StateRepair, BoardWithoutColumnsGetsTheDefaultBoard) {
  AppState s;
  s.projects.push_back(project("p", "/p", {}));
  EXPECT_TRUE(repair_state(s));
  EXPECT_EQ(s.projects[0].board.columns, default_columns());
}

TEST(StateRepair, TaskWorkingInTheProjectFolderIsMarkedInProject) {
  AppState s;
  s.projects.push_back(project("p", "/home/u/p"));
  Task plain = task("a", "p");
  plain.worktree = "/home/u/p";
  Task draft = plain;
  draft.id = "b";
  draft.draft = Draft{};
  draft.column = "backlog";
  Task with_repos = plain;
  with_repos.id = "c";
  with_repos.repos = {{"api", "main"}};
  Task near = plain;
  near.id = "d";
  near.worktree = "/home/u/p/";
  s.tasks = {plain, draft, with_repos, near};
  EXPECT_TRUE(repair_state(s));
  EXPECT_TRUE(s.tasks[0].in_project);
  EXPECT_FALSE(s.tasks[1].in_project);
  EXPECT_FALSE(s.tasks[2].in_project);
  EXPECT_FALSE(s.tasks[3].in_project);
}

TEST(StateRepair, TaskOffItsBoardIsRehomedByRule) {
  struct Case {
    const char* why;
    std::vector<Column> columns;
    bool draft;
    bool started;
    const char* want;
  };
  const std::vector<Column> rules = {{"m", "", "#0", std::nullopt},
                                     {"n", "", "#0", ColumnRule::note},
                                     {"w", "", "#0", ColumnRule::working},
                                     {"d", "", "#0", ColumnRule::done},
                                     {"w2", "", "#0", ColumnRule::working}};
  const std::vector<Column> manual = {{"x", "", "#0", std::nullopt}, {"y", "", "#0", std::nullopt}};
  const std::vector<Case> cases = {
      {"draft goes to the first note column", rules, true, false, "n"},
      {"started task goes to the first done column", rules, false, true, "d"},
      {"other task goes to the first working column", rules, false, false, "w"},
      {"draft that is also started is still a draft", rules, true, true, "n"},
      {"no column with the rule: the first column", manual, false, true, "x"},
  };
  for (const auto& c : cases) {
    for (const char* stale : {"", "gone"}) {
      SCOPED_TRACE(std::string(c.why) + " / column '" + stale + "'");
      AppState s;
      s.projects.push_back(project("p", "/p", c.columns));
      Task t = task("t", "p", stale);
      t.pinned = true;
      t.started = c.started;
      if (c.draft) t.draft = Draft{};
      s.tasks.push_back(t);
      EXPECT_TRUE(repair_state(s));
      EXPECT_EQ(s.tasks[0].column, c.want);
      EXPECT_EQ(s.tasks[0].column_since, 42u);
      EXPECT_FALSE(s.tasks[0].pinned);
    }
  }
}

TEST(StateRepair, TaskOnItsBoardOrWithoutProjectIsLeftAlone) {
  AppState s;
  s.projects.push_back(project("p", "/p"));
  Task draft_in_working = task("a", "p", "progress");
  draft_in_working.draft = Draft{};
  draft_in_working.pinned = true;
  Task orphan = task("b", "nowhere", "gone");
  s.tasks = {draft_in_working, orphan};
  const AppState before = s;
  EXPECT_FALSE(repair_state(s));
  EXPECT_EQ(s, before);
}

TEST(StateRepair, EmptyBoardIsRepairedBeforeItsTasksAreRehomed) {
  AppState s;
  s.projects.push_back(project("p", "/p", {}));
  s.tasks.push_back(task("t", "p", "old"));
  s.tasks.push_back(task("u", "p", "old"));
  s.tasks[1].draft = Draft{};
  EXPECT_TRUE(repair_state(s));
  EXPECT_EQ(s.tasks[0].column, "progress");
  EXPECT_EQ(s.tasks[1].column, "backlog");
}

}  // namespace
}  // namespace kivo::core
