// The board commands over the dispatcher: the snapshot, settings, columns and project removal,
// each checked against what was saved in state.json.
#include <gtest/gtest.h>

#include "app/process_flags.hpp"
#include "desktop_fixture.hpp"
#include "kivo/core/board/state_json.hpp"
#include "kivo/core/tasks/link_handles.hpp"
#include "kivo_test/temp_dir.hpp"
#include "kivo_test/wsl_standin_fixture.hpp"

namespace kivo::desktop {
namespace {

using core::AppState;
using core::Column;
using core::ColumnRule;
using test::DesktopFixture;

core::Task make_task(std::string id, std::string project, std::string column, bool draft = false) {
  core::Task t;
  t.id = std::move(id);
  t.project_id = std::move(project);
  t.title = "t " + t.id;
  t.column = std::move(column);
  t.column_since = 5;
  if (draft) t.draft = core::Draft{};
  return t;
}

core::Project make_project(std::string id) {
  core::Project p;
  p.id = std::move(id);
  p.name = p.id;
  p.location = core::Location::local("/src/" + p.id);
  p.base_branch = "main";
  return p;
}

AppState two_projects() {
  AppState s;
  s.projects = {make_project("p1"), make_project("p2")};
  s.tasks = {make_task("a", "p1", "progress"), make_task("b", "p2", "review"),
             make_task("c", "p1", "backlog", true)};
  s.links = {{"l1", "a", "b"}, {"l2", "b", "a"}, {"l3", "a", "ghost"}};
  return s;
}

AppState saved_state(const DesktopFixture& f) {
  auto read = core::read_app_state(kivo::test::read_file(f.state_path()));
  EXPECT_TRUE(read.ok()) << (read ? "" : read.error());
  return read.ok() ? read.value() : AppState{};
}

TEST(GetState, AnswersTheTenKeysInOrderWithLinuxAndNoDistros) {
  DesktopFixture f(two_projects());
  {
    std::lock_guard lock(f.app().bus.mutex);
    f.app().bus.value.link_counters["l1"] = {3, 40};
  }
  {
    std::lock_guard lock(f.app().task_statuses.mutex);
    f.app().task_statuses.value["a"] = "working";
  }
  auto got = f.call("get_state");
  ASSERT_TRUE(got.ok()) << got.error();
  std::vector<std::string> keys;
  for (auto it = got->begin(); it != got->end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys,
            (std::vector<std::string>{"projects", "tasks", "statuses", "distros", "settings",
                                      "links", "handles", "links_paused", "packaged", "platform"}));
  EXPECT_EQ((*got)["platform"], "linux");
  EXPECT_EQ((*got)["packaged"], false);
  EXPECT_EQ((*got)["distros"], Json::array());
  EXPECT_EQ((*got)["statuses"], Json::parse(R"({"a":"working"})"));
  EXPECT_EQ((*got)["projects"][0], core::to_json(two_projects().projects[0]));
  EXPECT_EQ((*got)["tasks"][2], core::to_json(two_projects().tasks[2]));
  EXPECT_EQ((*got)["links"][0].dump(), R"({"id":"l1","from":"a","to":"b","msgs":3,"tokens":40})");
  EXPECT_EQ((*got)["links"][1].dump(), R"({"id":"l2","from":"b","to":"a","msgs":0,"tokens":0})");
  EXPECT_EQ((*got)["settings"], core::to_json(core::Settings{}));
  EXPECT_FALSE(std::filesystem::exists(f.state_path())) << "get_state writes nothing";
}

// The link handles of every task, derived from the titles: kept between snapshots of an unchanged
// board, and new after a rename.
TEST(GetState, HandlesFollowTheTaskTitles) {
  DesktopFixture f(two_projects());
  auto got = f.call("get_state");
  ASSERT_TRUE(got.ok()) << got.error();
  const auto handles = core::link_handles(two_projects().tasks);
  ASSERT_EQ(handles.size(), two_projects().tasks.size());
  EXPECT_EQ((*got)["handles"], Json(handles));
  EXPECT_EQ((*f.call("get_state"))["handles"], Json(handles)) << "the same board again";

  const std::string id = two_projects().tasks[0].id;
  ASSERT_TRUE(f.call("task_rename", {{"taskId", id}, {"title", "Login page"}}).ok());
  got = f.call("get_state");
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ((*got)["handles"][id], "login-page");
  EXPECT_EQ((*got)["handles"], Json(core::link_handles(f.app().board.snapshot().tasks)));
}

// The whole answer, byte for byte: every record form of the state file's golden board, statuses,
// link counters (one link without any) and the stand-in's distributions.
TEST(GetState, AnswersTheGoldenBytes) {
  const std::filesystem::path golden =
      std::filesystem::path(KIVO_SOURCE_DIR) / "libs/core/tests/board/golden";
  auto board = core::read_app_state(kivo::test::read_file(golden / "full_state.json"));
  ASSERT_TRUE(board.ok()) << board.error();
  board->links.push_back({"l2", "t2", "t1"});
  kivo::test::WslStandin wsl;
  for (const char* name : {"Ubuntu-22.04", "Debian"}) wsl.add_distro(name);
  DesktopFixture f(*board);
  {
    std::lock_guard lock(f.app().bus.mutex);
    f.app().bus.value.link_counters["l1"] = {3, 18446744073709551615ull};
  }
  {
    std::lock_guard lock(f.app().task_statuses.mutex);
    f.app().task_statuses.value = {{"t2", "done"}, {"t1", "working"}, {"ghost", "idle"}};
  }
  auto got = f.call("get_state");
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(got->dump(), kivo::test::read_file(golden / "snapshot.json"));
  // The bytes as they go over the bridge.
  auto text = f.call_text("get_state");
  ASSERT_TRUE(text.ok()) << text.error();
  EXPECT_EQ(*text, kivo::test::read_file(golden / "snapshot.json"));
}

// The snapshot as a JSON value, built key by key: what the answer's text must print.
Json snapshot_value(const AppState& board, const std::map<std::string, std::string>& statuses,
                    const std::map<std::string, LinkCounter>& counters) {
  Json out = Json::object();
  out["projects"] = Json::array();
  for (const auto& p : board.projects) out["projects"].push_back(core::to_json(p));
  out["tasks"] = Json::array();
  for (const auto& t : board.tasks) out["tasks"].push_back(core::to_json(t));
  out["statuses"] = Json(statuses);
  out["distros"] = Json::array();
  out["settings"] = core::to_json(board.settings);
  out["links"] = Json::array();
  for (const auto& l : board.links) {
    Json entry = core::to_json(l);
    auto it = counters.find(l.id);
    entry["msgs"] = it == counters.end() ? 0u : it->second.msgs;
    entry["tokens"] = it == counters.end() ? 0u : it->second.tokens;
    out["links"].push_back(entry);
  }
  out["handles"] = Json(core::link_handles(board.tasks));
  out["links_paused"] = board.links_paused;
  out["packaged"] = false;
  out["platform"] = "linux";
  return out;
}

// Strings that need escapes, characters beyond ASCII and control characters in every place a
// string can stand (records, status keys and values, link ids): the answer's text is the dump of
// the snapshot's value, and bytes that are not UTF-8 come out as U+FFFD.
TEST(GetState, AnswerTextPrintsEveryStringAsTheSnapshotValueDoes) {
  AppState board = two_projects();
  const std::string odd = "a\"q\" \\ / \b\f\n\r\t \x01\x1f\x7f \u00e7\u2713\U0001F600";
  board.projects[0].name = odd;
  board.projects[0].location = core::Location::wsl(odd, "/home/" + odd);
  board.projects[1].repos = {{odd, "main"}};
  board.tasks[0].title = odd;
  board.tasks[0].prompt = std::string("nul \0 inside", 12);
  board.tasks[1].pr = core::PrInfo{7, core::PrState::merged, odd, 18446744073709551615ull};
  board.tasks[1].after = core::After{"a", odd};
  board.tasks[2].draft = core::Draft{odd, true, false};
  board.links[0].id = odd;
  board.settings.ui_font = odd;
  board.links_paused = true;
  const std::map<std::string, std::string> statuses = {{odd, odd}, {"", ""}, {"b", "done"}};
  const std::map<std::string, LinkCounter> counters = {{odd, {4294967295u, 1}}};
  DesktopFixture f(board);
  {
    std::lock_guard lock(f.app().bus.mutex);
    for (const auto& [id, c] : counters) f.app().bus.value.link_counters[id] = c;
  }
  {
    std::lock_guard lock(f.app().task_statuses.mutex);
    f.app().task_statuses.value = statuses;
  }
  auto text = f.call_text("get_state");
  ASSERT_TRUE(text.ok()) << text.error();
  EXPECT_EQ(*text, snapshot_value(board, statuses, counters).dump());

  // Bytes that are not UTF-8, in a record and in a status key: replaced, and the answer parses.
  {
    auto b = f.app().board.lock();
    b.state().tasks[0].title = "bad \xFF\xC3 end";
  }
  {
    std::lock_guard lock(f.app().task_statuses.mutex);
    f.app().task_statuses.value = {{"k\xFE", "v"}};
  }
  text = f.call_text("get_state");
  ASSERT_TRUE(text.ok()) << text.error();
  const Json parsed = Json::parse(*text);
  EXPECT_EQ(parsed["tasks"][0]["title"], "bad \uFFFD\uFFFD end");
  EXPECT_EQ(parsed["statuses"], Json::parse(R"({"k\uFFFD":"v"})"));
}

TEST(GetState, EmptyBoardAnswersEmptyArraysAndObjects) {
  DesktopFixture f;
  auto got = f.call("get_state");
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(
      got->dump(),
      R"({"projects":[],"tasks":[],"statuses":{},"distros":[],"settings":)" +
          core::to_json(core::Settings{}).dump() +
          R"(,"links":[],"handles":{},"links_paused":false,"packaged":false,"platform":"linux"})");
}

// With the next snapshot made ahead after every saved change, the get_state that follows each
// change's answer gives the board as that change left it: the settings, the renamed task and
// its handle, and the same lists as a snapshot written afresh.
TEST(GetState, RightAfterEachChangeGivesTheChangedBoard) {
  DesktopFixture f(two_projects());
  ASSERT_TRUE(f.app().start_services());
  for (int i = 0; i < 12; ++i) {
    const std::string language = i % 2 ? "en" : "pt";
    ASSERT_TRUE(f.call("save_settings", {{"settings", {{"language", language}}}}).ok());
    auto got = f.call("get_state");
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_EQ((*got)["settings"]["language"], language) << i;
    const std::string title = "Login page " + std::to_string(i);
    ASSERT_TRUE(f.call("task_rename", {{"taskId", "b"}, {"title", title}}).ok());
    got = f.call("get_state");
    ASSERT_TRUE(got.ok()) << got.error();
    const AppState now = f.app().board.snapshot();
    EXPECT_EQ((*got)["tasks"][1]["title"], title) << i;
    EXPECT_EQ((*got)["tasks"].dump(), core::to_json(now).at("tasks").dump()) << i;
    EXPECT_EQ((*got)["projects"].dump(), core::to_json(now).at("projects").dump()) << i;
    EXPECT_EQ((*got)["handles"], Json(core::link_handles(now.tasks))) << i;
  }
}

TEST(SaveSettings, ReplacesTheWholeRecordAndSavesTheWritersBytes) {
  DesktopFixture f(two_projects());
  auto got =
      f.call("save_settings",
             Json::parse(R"({"settings":{"language":"en","claude_usage":false,"unknown":1}})"));
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(*got, Json(nullptr));
  core::Settings expected;
  expected.language = "en";
  expected.claude_usage = false;
  AppState want = two_projects();
  want.settings = expected;
  EXPECT_EQ(kivo::test::read_file(f.state_path()), core::write_app_state(want));
  EXPECT_FALSE(claude_usage_enabled.load());
  // A refused reading changes nothing.
  auto refused = f.call("save_settings", Json::parse(R"({"settings":{"term_font_size":70000}})"));
  EXPECT_FALSE(refused.ok());
  EXPECT_EQ(saved_state(f).settings, expected);
  ASSERT_TRUE(f.call("save_settings", Json::parse(R"({"settings":{}})")).ok());
  EXPECT_EQ(saved_state(f).settings, core::Settings{});
}

TEST(SaveSettings, AFailedSaveAnswersItsTextAndKeepsTheChangeInMemory) {
  DesktopFixture f;
  std::filesystem::create_directories(f.state_path() / "in-the-way");  // a folder, not a file
  auto got = f.call("save_settings", Json::parse(R"({"settings":{"language":"pt"}})"));
  ASSERT_FALSE(got.ok());
  EXPECT_FALSE(got.error().empty());
  EXPECT_EQ(f.app().board.snapshot().settings.language, "pt");
}

TEST(RemoveProject, RemovesItsTasksAndEveryStaleLinkThenPrunesTheBus) {
  DesktopFixture f(two_projects());
  {
    std::lock_guard lock(f.app().bus.mutex);
    BusState& bus = f.app().bus.value;
    bus.link_counters = {{"l1", {1, 2}}, {"l2", {1, 2}}, {"l3", {1, 1}}};
    bus.link_logs["l1"].push_back({"to", "hi", 1, 9});
    bus.sent_counts = {{"a", 1}, {"b", 2}};
    bus.queued_notices = {{"a", "n"}, {"b", "n"}};
    bus.registrations["a"] = {};
    bus.registrations["b"] = {};
    bus.outcomes["a"].push_back({});
    bus.pending_asks["b"] = {"a", {}, false};  // names a (removed) as its requester
    bus.waits.push_back({"a", "r1", {}, {}});
    bus.waits.push_back({"b", "r2", {}, {}});
  }
  auto got = f.call("remove_project", Json::parse(R"({"projectId":"p1"})"));
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(*got, Json(nullptr));
  AppState want;
  want.projects = {make_project("p2")};
  want.tasks = {make_task("b", "p2", "review")};
  EXPECT_EQ(kivo::test::read_file(f.state_path()), core::write_app_state(want));
  std::lock_guard lock(f.app().bus.mutex);
  const BusState& bus = f.app().bus.value;
  EXPECT_TRUE(bus.link_counters.empty());
  EXPECT_TRUE(bus.link_logs.empty());
  EXPECT_EQ(bus.sent_counts.size(), 1u);
  EXPECT_EQ(bus.sent_counts.count("b"), 1u);
  EXPECT_EQ(bus.queued_notices.count("a"), 0u);
  EXPECT_EQ(bus.registrations.count("a"), 0u);
  EXPECT_EQ(bus.registrations.count("b"), 1u);
  EXPECT_TRUE(bus.outcomes.empty());
  EXPECT_TRUE(bus.pending_asks.empty());
  ASSERT_EQ(bus.waits.size(), 1u);
  EXPECT_EQ(bus.waits[0].waiter, "b");
}

TEST(RemoveProject, AnUnknownIdStillDropsLinksToMissingTasksAndSaves) {
  DesktopFixture f(two_projects());
  ASSERT_TRUE(f.call("remove_project", Json::parse(R"({"projectId":"nope"})")).ok());
  AppState want = two_projects();
  want.links = {{"l1", "a", "b"}, {"l2", "b", "a"}};
  EXPECT_EQ(saved_state(f), want);
}

TEST(RemoveProject, AFailedSaveLeavesTheBusUnpruned) {
  DesktopFixture f(two_projects());
  std::filesystem::create_directories(f.state_path() / "x");
  {
    std::lock_guard lock(f.app().bus.mutex);
    f.app().bus.value.sent_counts["a"] = 1;
  }
  EXPECT_FALSE(f.call("remove_project", Json::parse(R"({"projectId":"p1"})")).ok());
  std::lock_guard lock(f.app().bus.mutex);
  EXPECT_EQ(f.app().bus.value.sent_counts.count("a"), 1u);
}

// --- board_set_columns ---

Json columns_args(const std::string& project, const std::string& columns) {
  return Json::parse(R"({"projectId":")" + project + R"(","columns":)" + columns + "}");
}

struct ColumnsCase {
  const char* columns;
  const char* error;  // nullptr: accepted
};

void PrintTo(const ColumnsCase& c, std::ostream* os) {
  *os << c.columns << " -> " << (c.error ? c.error : "accepted");
}

class ColumnChecks : public ::testing::TestWithParam<ColumnsCase> {};

TEST_P(ColumnChecks, StopAtTheFirstFaultAndChangeNothing) {
  DesktopFixture f(two_projects());
  auto got = f.call("board_set_columns", columns_args("p1", GetParam().columns));
  if (GetParam().error == nullptr) {
    EXPECT_TRUE(got.ok()) << got.error();
  } else {
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error(), GetParam().error);
    EXPECT_FALSE(std::filesystem::exists(f.state_path()));
    EXPECT_EQ(f.app().board.snapshot(), two_projects());
  }
}

std::string thirteen_columns() {
  std::string out = "[";
  for (int i = 0; i < 13; ++i)
    out += std::string(i ? "," : "") + R"({"id":"c)" + std::to_string(i) +
           R"(","name":"n","color":"#fff"})";
  return out + "]";
}
const std::string thirteen = thirteen_columns();

// A name of n characters, accented, with blanks around it that the trim removes.
std::string named(int n) {
  std::string name;
  for (int i = 0; i < n; ++i) name += i % 2 ? "á" : "e";
  return R"([{"id":"x","name":"  )" + name + R"( ","color":"#abc"}])";
}
const std::string name40 = named(40);
const std::string name41 = named(41);

INSTANTIATE_TEST_SUITE_P(
    Table, ColumnChecks,
    ::testing::Values(
        ColumnsCase{"[]", "o quadro precisa ter de 1 a 12 colunas"},
        ColumnsCase{thirteen.c_str(), "o quadro precisa ter de 1 a 12 colunas"},
        ColumnsCase{R"([{"id":"review","name":"  ","color":"#abc"}])", nullptr},
        ColumnsCase{R"([{"id":"","name":"","color":"#abc"}])", "toda coluna precisa de um nome"},
        ColumnsCase{name40.c_str(), nullptr},
        ColumnsCase{name41.c_str(), "nome de coluna longo demais"},
        ColumnsCase{
            R"([{"id":"x","name":"a","color":"#ABCD"},{"id":"y","name":"b","color":"#a1b2c3"},{"id":"z","name":"c","color":" #a1b2c3d4 "}])",
            nullptr},
        ColumnsCase{R"([{"id":"x","name":"a","color":" #abcde "}])", "cor inválida: #abcde"},
        ColumnsCase{R"([{"id":"x","name":"a","color":"abc"}])", "cor inválida: abc"},
        ColumnsCase{R"([{"id":"x","name":"a","color":"#ggg"}])", "cor inválida: #ggg"},
        ColumnsCase{R"([{"id":"x","name":"a","color":""}])", "cor inválida: "},
        ColumnsCase{
            R"([{"id":"x","name":"a","color":"#abc"},{"id":" x","name":"b","color":"#abc"}])",
            "coluna repetida"},
        ColumnsCase{
            R"([{"id":"x","name":"a","color":"#abc","rule":"done"},{"id":"y","name":"b","color":"#abc","rule":"done"}])",
            "cada regra automática só pode estar em uma coluna"},
        ColumnsCase{
            R"([{"id":"a","name":"a","color":"#abc","rule":"note"},{"id":"b","name":"b","color":"#abc","rule":"working"},{"id":"c","name":"c","color":"#abc","rule":"waiting"},{"id":"d","name":"d","color":"#abc","rule":"done"},{"id":"e","name":"e","color":"#abc"}])",
            nullptr},
        ColumnsCase{
            R"([{"id":"b","name":"b","color":"#abc","rule":"working"},{"id":"c","name":"c","color":"#abc","rule":"waiting"},{"id":"d","name":"d","color":"#abc","rule":"done"}])",
            "deixe pelo menos uma coluna sem regra automática, ou a de tarefas anotadas"}));

TEST(BoardSetColumns, AnUnknownProjectIsRefusedAfterTheChecks) {
  DesktopFixture f(two_projects());
  EXPECT_EQ(
      f.call("board_set_columns", columns_args("zz", R"([{"id":"x","name":"a","color":"#abc"}])"))
          .error(),
      "projeto não encontrado");
  EXPECT_EQ(f.call("board_set_columns", columns_args("zz", "[]")).error(),
            "o quadro precisa ter de 1 a 12 colunas");
}

TEST(BoardSetColumns,
     DeletingTheThirdColumnMovesItsTasksToTheNearestEarlierOneAndEmitsAfterSaving) {
  AppState s;
  s.projects = {make_project("p1"), make_project("p2")};
  s.tasks = {make_task("w", "p1", "waiting"), make_task("p", "p1", "progress"),
             make_task("o", "p2", "waiting")};
  s.tasks[0].pinned = true;
  DesktopFixture f(s);
  // backlog, progress, (waiting deleted), review, done; a new column at the end.
  auto got = f.call("board_set_columns", columns_args("p1", R"([
      {"id":"backlog","name":"","color":"#111","rule":"note"},
      {"id":"progress","name":"","color":"#222","rule":"working"},
      {"id":"review","name":"","color":"#333","rule":"done"},
      {"id":"done","name":"","color":"#444"},
      {"id":"","name":" Nova ","color":"#555"}])"));
  ASSERT_TRUE(got.ok()) << got.error();
  const AppState saved = saved_state(f);
  EXPECT_EQ(*got, core::to_json(saved.projects[0]));
  ASSERT_EQ(saved.projects[0].board.columns.size(), 5u);
  EXPECT_EQ(saved.projects[0].board.columns[4].name, "Nova");
  EXPECT_EQ(saved.projects[0].board.columns[4].id.size(), 36u);
  EXPECT_EQ(saved.projects[0].board.columns[4].id[14], '4');
  EXPECT_EQ(saved.tasks[0].column, "progress");
  EXPECT_GT(saved.tasks[0].column_since, 5u);
  EXPECT_TRUE(saved.tasks[0].pinned);
  EXPECT_EQ(saved.tasks[1].column_since, 5u) << "a task that stays keeps its time";
  EXPECT_EQ(saved.tasks[2].column, "waiting") << "tasks of other projects never move";
  ASSERT_EQ(f.handle().events.size(), 1u);
  EXPECT_EQ(f.handle().events[0].first, "task-column");
  EXPECT_EQ(f.handle().events[0].second.dump(),
            R"({"task_id":"w","column":"progress","column_since":)" +
                std::to_string(saved.tasks[0].column_since) + R"(,"pinned":true})");
}

TEST(BoardSetColumns, DraftsLeaveAColumnThatGetsAnAutomaticRuleAndStartedTasksStay) {
  AppState s;
  s.projects = {make_project("p1")};
  s.tasks = {make_task("d", "p1", "backlog", true), make_task("s", "p1", "backlog")};
  DesktopFixture f(s);
  // backlog becomes "working" and moves to the front; drafts go to the first "note" column.
  auto got = f.call("board_set_columns", columns_args("p1", R"([
      {"id":"backlog","name":"","color":"#111","rule":"working"},
      {"id":"free","name":"Livre","color":"#222"},
      {"id":"notes","name":"Notas","color":"#333","rule":"note"}])"));
  ASSERT_TRUE(got.ok()) << got.error();
  const AppState saved = saved_state(f);
  EXPECT_EQ(saved.tasks[0].column, "notes");
  EXPECT_EQ(saved.tasks[1].column, "backlog");
  ASSERT_EQ(f.handle().events.size(), 1u);
  EXPECT_EQ(f.handle().events[0].second["task_id"], "d");
}

TEST(BoardSetColumns, DraftsWalkBackPastEarlierColumnsWithRulesToOneThatTakesDrafts) {
  AppState s;
  s.projects = {make_project("p1")};
  s.tasks = {make_task("d", "p1", "done", true), make_task("s", "p1", "done")};
  DesktopFixture f(s);
  // "done" gets the rule done; before it stand waiting and progress (rules) and backlog (none).
  ASSERT_TRUE(f.call("board_set_columns", columns_args("p1", R"([
      {"id":"backlog","name":"","color":"#111"},
      {"id":"progress","name":"","color":"#222","rule":"working"},
      {"id":"waiting","name":"","color":"#333","rule":"waiting"},
      {"id":"done","name":"","color":"#444","rule":"done"}])"))
                  .ok());
  const AppState saved = saved_state(f);
  EXPECT_EQ(saved.tasks[0].column, "backlog");
  EXPECT_EQ(saved.tasks[1].column, "done") << "a started task stays";
}

TEST(BoardSetColumns, DeletingTheFirstColumnMovesToTheNewFirstAndReorderingMovesNothing) {
  AppState s;
  s.projects = {make_project("p1")};
  s.tasks = {make_task("a", "p1", "backlog"), make_task("b", "p1", "done")};
  DesktopFixture f(s);
  ASSERT_TRUE(f.call("board_set_columns", columns_args("p1", R"([
      {"id":"done","name":"","color":"#111"},
      {"id":"progress","name":"","color":"#222","rule":"working"}])"))
                  .ok());
  EXPECT_EQ(saved_state(f).tasks[0].column, "done");
  EXPECT_EQ(f.handle().events.size(), 1u);
  ASSERT_TRUE(f.call("board_set_columns", columns_args("p1", R"([
      {"id":"progress","name":"","color":"#222","rule":"working"},
      {"id":"done","name":"","color":"#111"}])"))
                  .ok());
  EXPECT_EQ(f.handle().events.size(), 1u) << "a reorder sends no event";
}

TEST(BoardSetColumns, AFailedSaveSendsNoEvent) {
  AppState s;
  s.projects = {make_project("p1")};
  s.tasks = {make_task("a", "p1", "waiting")};
  DesktopFixture f(s);
  std::filesystem::create_directories(f.state_path() / "x");
  EXPECT_FALSE(
      f.call("board_set_columns", columns_args("p1", R"([{"id":"done","name":"","color":"#111"}])"))
          .ok());
  EXPECT_TRUE(f.handle().events.empty());
  EXPECT_EQ(f.app().board.snapshot().tasks[0].column, "done") << "the change stays in memory";
}

}  // namespace
}  // namespace kivo::desktop
