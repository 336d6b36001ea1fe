// Tests of the writers that reuse the bytes of unchanged records (state.json's, and the snapshot's
// kept list texts): after any series of changes their text is exactly what a fresh writer gives.
#include "kivo/core/board/state_writer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <thread>

#include "kivo/core/board/json_text.hpp"
#include "kivo/core/board/snapshot_lists.hpp"
#include "kivo/core/board/state_json.hpp"

namespace kivo::core {
namespace {

// Texts that exercise the escapes: beyond ASCII, quotes, controls, and bytes that are not UTF-8.
const std::vector<std::string> words = {"a",
                                        "",
                                        "Corrigir a validação",
                                        "aspas \" e \\ barra",
                                        "linha\nnova\ttab\x01",
                                        "bad \xFF byte",
                                        "日本語",
                                        std::string(300, 'x'),
                                        "C:\\Users\\ana\\src"};

class Board {
 public:
  explicit Board(unsigned seed) : rng_(seed) {
    for (int p = 0; p < 8; ++p) add_project();
    for (int t = 0; t < 200; ++t) add_task();
    for (int l = 0; l < 20; ++l) add_link();
  }

  AppState state;

  // One random change of any record, list or setting.
  void change() {
    switch (pick(14)) {
      case 0: add_task(); break;
      case 1: erase(state.tasks); break;
      case 2: shuffle_some(state.tasks); break;
      case 3:
      case 4:
      case 5:
        if (!state.tasks.empty()) edit(any(state.tasks));
        break;
      case 6: add_project(); break;
      case 7: erase(state.projects); break;
      case 8:
        if (!state.projects.empty()) edit(any(state.projects));
        break;
      case 9: add_link(); break;
      case 10:
        if (!state.links.empty()) any(state.links).to = word();
        break;
      case 11: erase(state.links); break;
      case 12: edit(state.settings); break;
      case 13:
        state.links_paused = !state.links_paused;
        // A record given twice, or a copy under the same id that differs from it.
        if (!state.tasks.empty()) {
          Task copy = any(state.tasks);
          if (pick(2)) copy.title = word();
          state.tasks.insert(state.tasks.begin() + pick(state.tasks.size()), copy);
        }
        break;
    }
  }

  std::size_t pick(std::size_t n) { return n == 0 ? 0 : rng_() % n; }

 private:
  const std::string& word() { return words[pick(words.size())]; }
  // A record of a list that is not empty.
  template <class T>
  T& any(std::vector<T>& v) {
    return v[pick(v.size())];
  }
  template <class T>
  void erase(std::vector<T>& v) {
    if (!v.empty()) v.erase(v.begin() + pick(v.size()));
  }
  template <class T>
  void shuffle_some(std::vector<T>& v) {
    if (v.size() < 2) return;
    if (pick(2)) {
      std::swap(any(v), any(v));
    } else {
      std::rotate(v.begin(), v.begin() + pick(v.size()), v.end());
    }
  }

  void add_project() {
    Project p;
    p.id = "p" + std::to_string(next_++);
    p.name = word();
    p.location = pick(2) ? Location::wsl("Ubuntu", "/home/" + word()) : Location::local("/src");
    p.base_branch = "main";
    if (pick(3) == 0) p.repos = {{"api", word()}};
    state.projects.insert(state.projects.begin() + pick(state.projects.size() + 1), p);
  }
  void edit(Project& p) {
    switch (pick(4)) {
      case 0: p.name = word(); break;
      case 1: p.board.columns.push_back({"c" + std::to_string(next_++), word(), "#fff", {}}); break;
      case 2: p.repos.clear(); break;
      case 3: p.git = !p.git; break;
    }
  }

  void add_task() {
    Task t;
    t.id = "t" + std::to_string(next_++);
    t.project_id = state.projects.empty() ? "" : any(state.projects).id;
    t.title = word();
    t.prompt = word();
    t.branch = "kivo/" + t.id;
    t.worktree = "/w/" + t.id;
    t.agent = static_cast<Agent>(pick(7));
    t.port = static_cast<std::uint16_t>(pick(65536));
    t.created_at = rng_();
    if (pick(3) == 0) t.draft = Draft{pick(2) ? std::optional<std::string>(word()) : std::nullopt};
    state.tasks.insert(state.tasks.begin() + pick(state.tasks.size() + 1), t);
  }
  void edit(Task& t) {
    switch (pick(8)) {
      case 0: t.title = word(); break;
      case 1: t.column = word(); break;
      case 2:
        t.pr =
            pick(2) ? std::optional<PrInfo>(PrInfo{7, PrState::merged, word(), 9}) : std::nullopt;
        break;
      case 3: t.after = pick(2) ? std::optional<After>(After{word(), "abc"}) : std::nullopt; break;
      case 4:
        t.repos = pick(2) ? std::vector<SubRepo>{{word(), "main"}} : std::vector<SubRepo>{};
        break;
      case 5:
        t.draft.reset();
        t.started = true;
        break;
      case 6: t.pinned = !t.pinned; break;
      case 7: t.column_since += 1; break;
    }
  }
  void edit(Settings& s) {
    switch (pick(3)) {
      case 0: s.language = word(); break;
      case 1: s.term_font_size = static_cast<std::uint16_t>(pick(30)); break;
      case 2: s.notifications = !s.notifications; break;
    }
  }

  void add_link() { state.links.push_back({"l" + std::to_string(next_++), word(), word()}); }

  std::mt19937 rng_;
  int next_ = 0;
};

TEST(StateWriter, RandomChangesAlwaysGiveTheBytesOfAFreshWriter) {
  for (unsigned seed : {1u, 2u, 3u, 4u}) {
    Board board(seed);
    StateWriter writer;
    for (int round = 0; round < 150; ++round) {
      // Sometimes several changes between writes, sometimes none.
      const std::size_t changes = board.pick(4);
      for (std::size_t i = 0; i < changes; ++i) board.change();
      const auto text = writer.write(board.state);
      ASSERT_EQ(*text, write_app_state(board.state)) << "seed " << seed << ", round " << round;
    }
    // The fresh writer itself still gives the bytes of the JSON tree's printed form.
    EXPECT_EQ(write_app_state(board.state), write_json(to_json(board.state)));
  }
}

// Told which lists changed (as the board tells it after a change of the settings alone), the
// writer reuses the others without comparing them and still gives a fresh writer's bytes.
TEST(StateWriter, ListsToldUnchangedStillGiveTheBytesOfAFreshWriter) {
  for (unsigned seed : {5u, 6u}) {
    Board board(seed);
    StateWriter writer;
    for (int round = 0; round < 150; ++round) {
      const AppState before = board.state;
      // Mostly changes of the settings alone, so that every list is often told unchanged.
      if (board.pick(3) == 0) {
        board.change();
      } else {
        board.state.settings.term_font_size = static_cast<std::uint16_t>(board.pick(40));
      }
      const ListsChanged changed{before.projects != board.state.projects,
                                 before.tasks != board.state.tasks,
                                 before.links != board.state.links};
      const auto text = writer.write(board.state, changed);
      ASSERT_EQ(*text, write_app_state(board.state)) << "seed " << seed << ", round " << round;
    }
  }
}

TEST(StateWriter, EmptyListsAndTheEmptyBoardBetweenFullOnes) {
  Board board(9);
  StateWriter writer;
  const AppState full = board.state;
  for (const AppState& s : {full, AppState{}, full, AppState{}, AppState{}, full}) {
    EXPECT_EQ(*writer.write(s), write_app_state(s));
  }
}

TEST(StateWriter, ATextStillHeldIsNeverWrittenOver) {
  Board board(5);
  StateWriter writer;
  const auto first = writer.write(board.state);
  const std::string copy = *first;
  for (int i = 0; i < 6; ++i) {
    board.change();
    board.state.settings.language = "round " + std::to_string(i);
    (void)writer.write(board.state);
  }
  EXPECT_EQ(*first, copy);
}

// The compact list texts as a fresh writer prints them.
template <class R>
std::string fresh_list(const std::vector<R>& records) {
  JsonText w;
  w.begin_array();
  for (const auto& r : records) {
    w.item();
    w.record(r);
  }
  w.end_array();
  return std::move(w).take();
}

void expect_lists_of(const SnapshotLists::Texts& texts, const AppState& state) {
  ASSERT_EQ(*texts.projects, fresh_list(state.projects));
  ASSERT_EQ(*texts.tasks, fresh_list(state.tasks));
}

TEST(SnapshotLists, EveryPublishedCopyGetsTheTextsOfAFreshWriter) {
  for (unsigned seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    Board board(seed);
    SnapshotLists lists;
    for (int round = 0; round < 150; ++round) {
      const std::size_t changes = board.pick(4);
      for (std::size_t i = 0; i < changes; ++i) board.change();
      // A new copy, changed or not (the board is published again after every lock).
      const auto copy = std::make_shared<const AppState>(board.state);
      const auto texts = lists.of(copy);
      expect_lists_of(texts, *copy);
      // The same copy again: the same texts, not written again.
      const auto again = lists.of(copy);
      EXPECT_EQ(again.projects, texts.projects);
      EXPECT_EQ(again.tasks, texts.tasks);
    }
  }
}

TEST(SnapshotLists, EmptyBoardsBetweenFullOnesAndTextsStillHeld) {
  Board board(9);
  SnapshotLists lists;
  const auto full = std::make_shared<const AppState>(board.state);
  const auto first = lists.of(full);
  const std::string held = *first.tasks;
  const auto empty = std::make_shared<const AppState>();
  // Full, empty, full again, and a new copy equal to the full one.
  for (const auto& s : {empty, full, std::make_shared<const AppState>(), full,
                        std::make_shared<const AppState>(*full)}) {
    expect_lists_of(lists.of(s), *s);
  }
  EXPECT_EQ(*first.tasks, held) << "a text handed out is never written over";
}

TEST(SnapshotLists, CallsFromManyThreadsEachGetTheirCopysTexts) {
  Board board(4);
  std::vector<std::shared_ptr<const AppState>> copies;
  for (int i = 0; i < 4; ++i) {
    board.change();
    board.change();
    copies.push_back(std::make_shared<const AppState>(board.state));
  }
  std::vector<std::pair<std::string, std::string>> expected;
  for (const auto& c : copies) expected.emplace_back(fresh_list(c->projects), fresh_list(c->tasks));
  SnapshotLists lists;
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 60; ++i) {
        const std::size_t which = static_cast<std::size_t>(t + i) % copies.size();
        const auto texts = lists.of(copies[which]);
        if (*texts.projects != expected[which].first || *texts.tasks != expected[which].second)
          ++wrong;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace kivo::core
