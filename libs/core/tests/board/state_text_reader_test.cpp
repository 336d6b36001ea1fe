// Tests of the one-pass reader of state.json against the tree reader: what it reads it reads
// the same, what the tree refuses it never accepts, and what it leaves alone still loads.
#include "../../src/board/state_text_reader.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../src/board/strict_parse.hpp"
#include "kivo/core/board/state_json.hpp"
#include "kivo_test/temp_dir.hpp"

namespace kivo::core {
namespace {

const std::filesystem::path golden_dir =
    std::filesystem::path(KIVO_SOURCE_DIR) / "libs/core/tests/board/golden";

// The tree reader alone: parse, then read the records from the tree.
Result<AppState> tree_read(std::string_view text) {
  auto parsed = parse_json_keeping_duplicates(text);
  if (!parsed) return std::move(parsed).take_error();
  return read_app_state_value(*parsed);
}

// Whatever the one-pass reader accepts, the tree reads the same.
void expect_agrees(std::string_view text, const std::string& why) {
  const auto direct = read_app_state_text(text);
  if (!direct) return;
  const auto tree = tree_read(text);
  ASSERT_TRUE(tree.ok()) << why << ": accepted in one pass, refused by the tree: " << tree.error()
                         << "\n"
                         << text;
  EXPECT_EQ(*direct, *tree) << why << "\n" << text;
}

// A board with every record form and strings that need escapes or are beyond ASCII.
AppState varied_board() {
  AppState s = *tree_read(test::read_file(golden_dir / "full_state.json"));
  for (int i = 0; i < 30; ++i) {
    Task t = s.tasks[static_cast<std::size_t>(i % 2)];
    t.id = "t" + std::to_string(i) + "-\u00e7\U0001F600";
    t.title = std::string("ctl \x01\x1f\x7f \"q\" \\ / ") + std::to_string(i);
    t.port = static_cast<std::uint16_t>(i * 2000);
    t.created_at = 18446744073709551615ull - static_cast<std::uint64_t>(i);
    if (i % 3 == 0) t.pr.reset();
    if (i % 4 == 0) t.draft = Draft{"kivo/b" + std::to_string(i), true, false};
    s.tasks.push_back(std::move(t));
  }
  s.projects.push_back(s.projects[0]);
  s.projects.back().location = Location::local("/home/\u00e7/p");
  return s;
}

TEST(StateTextReader, ReadsWrittenBoardsInOnePassAsTheTreeDoes) {
  const AppState board = varied_board();
  for (const std::string& text :
       {test::read_file(golden_dir / "full_state.json"),
        test::read_file(golden_dir / "default_state.json"), write_app_state(board),
        to_json(board).dump(), to_json(board).dump(1, '\t')}) {
    const auto direct = read_app_state_text(text);
    ASSERT_TRUE(direct.has_value()) << text.substr(0, 200);
    EXPECT_EQ(*direct, *tree_read(text));
  }
  EXPECT_EQ(read_app_state_text(write_app_state(board)), board);
}

TEST(StateTextReader, LongListsReadWholeAndAShortListBeforeALongOneKeepsNoSpareRoom) {
  const AppState varied = varied_board();
  // Two projects before 2,000 tasks (the first guess is far too large for the projects), and
  // 300 projects before two tasks.
  AppState many_tasks;
  many_tasks.projects = {varied.projects[0], varied.projects[1]};
  for (int i = 0; i < 2000; ++i) {
    Task t = varied.tasks[static_cast<std::size_t>(i % varied.tasks.size())];
    t.id = "task-" + std::to_string(i);
    many_tasks.tasks.push_back(std::move(t));
  }
  AppState many_projects;
  for (int i = 0; i < 300; ++i) {
    Project p = varied.projects[static_cast<std::size_t>(i % 2)];
    p.id = "project-" + std::to_string(i);
    many_projects.projects.push_back(std::move(p));
  }
  many_projects.tasks = {varied.tasks[0], varied.tasks[1]};
  for (const AppState& board : {many_tasks, many_projects}) {
    for (const std::string& text : {write_app_state(board), to_json(board).dump()}) {
      const auto direct = read_app_state_text(text);
      ASSERT_TRUE(direct.has_value());
      EXPECT_EQ(*direct, board);
      EXPECT_LE(direct->projects.capacity(), 2 * direct->projects.size() + 64);
      EXPECT_LE(direct->tasks.capacity(), 2 * direct->tasks.size() + 64);
    }
  }
}

// Forms the strict reader accepts that the one-pass reader leaves to the tree: they still load,
// the same as the tree reads them.
TEST(StateTextReader, FormsItLeavesAloneStillLoadThroughTheTree) {
  const std::string task =
      R"({"id":"t","project_id":"p","title":"x","branch":"b","worktree":"/w","agent":"claude",)"
      R"("port":-0,"install_deps":false,"created_at":1})";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"port written -0", R"({"tasks":[)" + task + "]}"},
      {"location kind after its path",
       R"({"projects":[{"id":"p","name":"n","location":{"path":"/p","kind":"local"},)"
       R"("base_branch":"m"}]})"},
      {"unknown value nested deeply",
       R"({"x":)" + std::string(1000, '[') + std::string(1000, ']') + "}"},
      {"unknown integer of 301 digits", R"({"x":1)" + std::string(300, '0') + "}"},
      {"unknown number too small for a double", R"({"x":1e-400})"},
  };
  for (const auto& [why, text] : cases) {
    EXPECT_FALSE(read_app_state_text(text).has_value()) << why;
    const auto loaded = read_app_state(text);
    ASSERT_TRUE(loaded.ok()) << why << ": " << loaded.error();
    EXPECT_EQ(*loaded, *tree_read(text)) << why;
  }
  EXPECT_EQ(read_app_state(R"({"tasks":[)" + task + "]}")->tasks.at(0).port, 0);
}

// Every one-byte change of a compact board: each change that the one-pass reader still accepts
// reads as the tree reads it, and each that the tree refuses it refuses too.
TEST(StateTextReader, AgreesWithTheTreeOnEveryOneByteChange) {
  AppState s = *tree_read(test::read_file(golden_dir / "full_state.json"));
  s.links.push_back({"\u00e7\\u", "a\"b", "\u2713"});
  const std::string text = to_json(s).dump();
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::string removed = text;
    removed.erase(i, 1);
    expect_agrees(removed, "byte " + std::to_string(i) + " removed");
    for (char c : {'"', ',', '}', '0', '\\', '\x01'}) {
      if (text[i] == c) continue;
      std::string changed = text;
      changed[i] = c;
      expect_agrees(changed, "byte " + std::to_string(i) + " changed");
    }
    for (char c : {'"', ',', '-'}) {
      std::string inserted = text;
      inserted.insert(i, 1, c);
      expect_agrees(inserted, "byte inserted at " + std::to_string(i));
    }
    if (HasFatalFailure()) return;
  }
}

TEST(StateTextReader, RefusesWhatJsonRefusesInsideUnknownValues) {
  for (const char* text : {
           R"({"x":1e400})",
           R"({"x":-1e400})",
           R"({"x":"\x"})",
           R"({"x":"\ud800"})",
           R"({"x":"\udc00"})",
           R"({"x":01})",
           R"({"x":1.})",
           R"({"x":.5})",
           R"({"x":-})",
           R"({"x":1e})",
           R"({"x":[1,]})",
           R"({"x":{"a":1,}})",
           R"({"x":{"a"}})",
           R"({"x":tru})",
           R"({"x":nul})",
           R"({"x":[})",
           R"({"x":"a)",
           R"({"x":"\u12"})",
           "{\"x\":\"\t\"}",
           "{\"x\":\"\xC3\"}",
           "{\"x\":\"\xED\xA0\x80\"}",
           "{\"x\":\"\xF4\x90\x80\x80\"}",
           R"({"x":+1})",
           R"({"x":0x1})",
           R"({"x":Infinity})",
           R"({"x":NaN})",
       }) {
    EXPECT_FALSE(read_app_state_text(text).has_value()) << text;
    EXPECT_FALSE(read_app_state(text).ok()) << text;
  }
  for (const char* text : {R"({"x":[1.5e300,-0.0,0,-12,1E+2,"\u00e7\ud83d\ude00\/",{},[]]})",
                           R"({"x":{"a":1,"a":2}})", "{\"x\":\"\xF4\x8F\xBF\xBF\"}"}) {
    EXPECT_TRUE(read_app_state_text(text).has_value()) << text;
  }
}

}  // namespace
}  // namespace kivo::core
