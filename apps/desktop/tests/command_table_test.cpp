// The command table: names by length, argument kinds and the exact refusal texts.
#include <gtest/gtest.h>

#include <set>

#include "crash/crash_log.hpp"
#include "desktop_fixture.hpp"
#include "kivo_test/temp_dir.hpp"
#include "table/command_table.hpp"

namespace kivo::desktop {
namespace {

using test::DesktopFixture;

// The table is assembled from the topic files at start: every name must be one the lookup can
// find (7 to 21 bytes, none of 20, no name twice), and the calling-thread and raw-body commands
// are exactly the ones the page relies on.
TEST(CommandTable, HoldsSixtyDistinctNamesOfSevenToTwentyOneBytesNoneOfTwenty) {
  const CommandTable& table = command_table();
  std::set<std::string_view> names;
  std::set<std::string_view> now_names;
  std::set<std::string_view> raw_names;
  for (const auto& entry : table.entries()) {
    EXPECT_TRUE(names.insert(entry.name).second) << "twice: " << entry.name;
    EXPECT_GE(entry.name.size(), 7u) << entry.name;
    EXPECT_LE(entry.name.size(), 21u) << entry.name;
    EXPECT_NE(entry.name.size(), 20u) << entry.name;
    EXPECT_EQ(table.find(entry.name), &entry) << entry.name;
    if (entry.runs == Runs::now) now_names.insert(entry.name);
    if (entry.input == Input::raw) {
      raw_names.insert(entry.name);
      EXPECT_TRUE(entry.args.empty()) << entry.name;
    }
  }
  EXPECT_EQ(names.size(), 60u);
  EXPECT_EQ(now_names,
            (std::set<std::string_view>{"pty_write", "pty_resize", "pty_shown", "pty_kill",
                                        "agent_install_command", "voice_state", "voice_remove",
                                        "crash_report", "set_language"}));
  EXPECT_EQ(raw_names, (std::set<std::string_view>{"paste_image", "voice_transcribe"}));
}

TEST(CommandTable, FindsOnlyItsOwnNamesWhateverTheOrderOfTheTopics) {
  const CommandEntry a[] = {{.name = "get_state"}, {.name = "md_list"}};
  const CommandEntry b[] = {{.name = "md_read"}, {.name = "task_move"}, {.name = "agent_hooks"}};
  const CommandTable table{a, b};
  for (auto name : {"get_state", "md_list", "md_read", "task_move", "agent_hooks"}) {
    ASSERT_NE(table.find(name), nullptr) << name;
    EXPECT_EQ(table.find(name)->name, name);
  }
  EXPECT_EQ(table.find("md_write"), nullptr);
  EXPECT_EQ(table.find("get_stat"), nullptr);
  // Grouped by length, first come first within a length.
  std::vector<std::string_view> order;
  for (const auto& e : table.entries()) order.push_back(e.name);
  EXPECT_EQ(order, (std::vector<std::string_view>{"md_list", "md_read", "get_state", "task_move",
                                                  "agent_hooks"}));
}

TEST(CommandTable, NamesOutsideTheTableAreUnknown) {
  const std::string_view unknown[] = {
      "",
      "md_lis",    // 6
      "md_list ",  // a trailing space
      " md_list",
      "MD_LIST",
      "get_stat",                // 8, no such name
      "aaaaaaaaaaaaaaaaaaaa",    // 20
      "agent_install_commandx",  // 22
      "agent_install_command_and_more_than_that",
      std::string_view("md_list\0", 8),
  };
  for (auto name : unknown) EXPECT_EQ(command_table().find(name), nullptr) << name;
}

struct ArgCase {
  const char* command;
  const char* args;
  const char* error;  // nullptr: the arguments are read
};

void PrintTo(const ArgCase& c, std::ostream* os) { *os << c.command << " " << c.args; }

class ArgumentReading : public ::testing::TestWithParam<ArgCase> {};

TEST_P(ArgumentReading, RefusesOrAcceptsWithTheExactText) {
  const ArgCase& c = GetParam();
  const CommandEntry* entry = command_table().find(c.command);
  ASSERT_NE(entry, nullptr);
  auto args = read_args(entry->name, entry->args.view(), Json::parse(c.args));
  if (c.error == nullptr) {
    EXPECT_TRUE(args.ok()) << (args ? "" : args.error());
  } else {
    ASSERT_FALSE(args.ok());
    EXPECT_EQ(args.error(), c.error);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ArgumentReading,
    ::testing::Values(
        ArgCase{"task_move", R"({"taskId":"t"})",
                "invalid args `columnId` for command `task_move`: command task_move missing "
                "required key columnId"},
        ArgCase{"task_move", R"({"taskId":"t","columnId":null})",
                "invalid args `columnId` for command `task_move`: invalid type: null, expected a "
                "string"},
        ArgCase{"task_move", R"({"taskId":5,"columnId":"c"})",
                "invalid args `taskId` for command `task_move`: invalid type: integer `5`, "
                "expected a string"},
        ArgCase{"task_move", R"({"taskId":"t","columnId":"c","extra":[1,2],"TaskId":0})", nullptr},
        ArgCase{"pty_resize", R"({"id":"x","cols":70000,"rows":10})",
                "invalid args `cols` for command `pty_resize`: invalid value: integer `70000`, "
                "expected u16"},
        ArgCase{"pty_resize", R"({"id":"x","cols":-1,"rows":10})",
                "invalid args `cols` for command `pty_resize`: invalid value: integer `-1`, "
                "expected u16"},
        ArgCase{"pty_resize", R"({"id":"x","cols":80,"rows":2.5})",
                "invalid args `rows` for command `pty_resize`: invalid type: floating point "
                "`2.5`, expected u16"},
        ArgCase{"pty_resize", R"({"id":"x","cols":65535,"rows":0})", nullptr},
        ArgCase{"pty_shown", R"({"id":"x","bytes":18446744073709551615})", nullptr},
        ArgCase{"pty_shown", R"({"id":"x","bytes":-3})",
                "invalid args `bytes` for command `pty_shown`: invalid value: integer `-3`, "
                "expected u64"},
        ArgCase{"task_start", R"({"taskId":"t","existingBranch":false,"installDeps":true})",
                nullptr},
        ArgCase{
            "task_start",
            R"({"taskId":"t","branch":null,"existingBranch":false,"installDeps":true,"inProject":null})",
            nullptr},
        ArgCase{"task_start", R"({"taskId":"t","installDeps":true})",
                "invalid args `existingBranch` for command `task_start`: command task_start "
                "missing required key existingBranch"},
        ArgCase{"task_start", R"({"taskId":"t","existingBranch":"yes","installDeps":true})",
                "invalid args `existingBranch` for command `task_start`: invalid type: string "
                "\"yes\", expected a boolean"},
        ArgCase{"md_list", R"({"projectId":"p"})", nullptr},
        ArgCase{"md_list", R"({"projectId":"p","taskId":null})", nullptr},
        ArgCase{"task_update_draft", R"({"taskId":"t","title":"a","prompt":"b","agent":"agy"})",
                "invalid args `agent` for command `task_update_draft`: unknown variant `agy`, "
                "expected one of `claude`, `codex`, `gemini`, `opencode`, `copilot`, "
                "`antigravity`, `shell`"},
        ArgCase{"open_shell",
                R"({"projectId":"p","termId":"x","cols":80,"rows":24,"onData":{"__channel":7}})",
                nullptr},
        ArgCase{"open_shell", R"({"projectId":"p","termId":"x","cols":80,"rows":24,"onData":7})",
                "invalid args `onData` for command `open_shell`: invalid type: integer `7`, "
                "expected a channel"},
        ArgCase{"save_settings", R"({"settings":{}})", nullptr},
        ArgCase{"save_settings", R"({"settings":{"term_font_size":70000}})",
                "invalid args `settings` for command `save_settings`: term_font_size: invalid "
                "value: integer `70000`, expected u16"},
        ArgCase{"board_set_columns", R"({"projectId":"p","columns":[{"id":"a","color":"#abc"}]})",
                nullptr},
        ArgCase{"board_set_columns",
                R"({"projectId":"p","columns":[{"id":"a","color":"#abc","rule":"later"}]})",
                "invalid args `columns` for command `board_set_columns`: [0]: rule: unknown "
                "variant `later`, expected one of `note`, `working`, `waiting`, `done`"},
        ArgCase{"get_state", R"({"anything":1})", nullptr}));

TEST(ArgumentReading, OptionalValuesReadBackAsNone) {
  const CommandEntry* spec = command_table().find("task_start");
  auto absent =
      read_args(spec->name, spec->args.view(),
                Json::parse(R"({"taskId":"t","existingBranch":true,"installDeps":false})"));
  ASSERT_TRUE(absent.ok());
  EXPECT_EQ(absent->optional_boolean("inProject"), std::nullopt);
  EXPECT_EQ(absent->optional_string("branch"), std::nullopt);
  EXPECT_TRUE(absent->boolean("existingBranch"));
  auto given = read_args(spec->name, spec->args.view(),
                         Json::parse(R"({"taskId":"t","branch":"b","existingBranch":true,
                                          "installDeps":false,"inProject":false})"));
  ASSERT_TRUE(given.ok());
  EXPECT_EQ(given->optional_boolean("inProject"), false);
  EXPECT_EQ(given->optional_string("branch"), "b");
}

TEST(Dispatch, UnknownNamesAreLeftToTheShellAndLaterCommandsSayNotAvailable) {
  DesktopFixture f;
  EXPECT_EQ(f.call("md_list ").error(), "unknown");
  EXPECT_EQ(command_not_found_text("md_list "), "Command md_list  not found");
  // A name of the table whose body has not landed: its arguments are still checked first.
  EXPECT_EQ(f.call("task_move", Json::parse(R"({"taskId":"t"})")).error(),
            "invalid args `columnId` for command `task_move`: command task_move missing "
            "required key columnId");
  // Any entry without a body yet (and without keys to check) says so.
  for (const auto& entry : command_table().entries()) {
    if (entry.has_body() || !entry.args.empty()) continue;
    const std::string name(entry.name);
    const auto answer = entry.input == Input::raw ? f.call_raw(name, "x") : f.call(name);
    EXPECT_EQ(answer.error(), name + " is not available yet");
  }
}

TEST(Dispatch, ArgumentsThatAreNotAnObjectAreRefusedOnlyByCommandsWithKeys) {
  DesktopFixture f;
  EXPECT_EQ(f.call("remove_project", Json::array()).error(),
            "invalid args for command `remove_project`: expected a JSON object of arguments");
  EXPECT_EQ(f.call("remove_project", Json(nullptr)).error(),
            "invalid args for command `remove_project`: expected a JSON object of arguments");
  EXPECT_TRUE(f.call("get_state", Json(nullptr)).ok());
}

TEST(Dispatch, CommandsBeforeSetupAnswerNotManagedNamingTheParameter) {
  auto handle = std::make_shared<test::RecordingHandle>();
  test::InlineRunner runner;
  Dispatcher dispatcher(handle, runner);
  Answer got = fail("none");
  Call call;
  call.name = "get_state";
  call.respond = [&](Answer a) { got = std::move(a); };
  ASSERT_TRUE(dispatcher.invoke(call));
  ASSERT_FALSE(got.ok());
  EXPECT_NE(got.error().find("`app`"), std::string::npos) << got.error();
  EXPECT_NE(got.error().find("get_state"), std::string::npos) << got.error();
}

// Answers one call through a dispatcher with this table and this runner.
Answer dispatch(const std::shared_ptr<test::RecordingHandle>& handle, TaskRunner& runner,
                const CommandTable& table, const std::string& name) {
  Dispatcher dispatcher(handle, runner, table);
  Answer got = fail("no answer");
  Call call;
  call.name = name;
  call.respond = [&](Answer a) { got = std::move(a); };
  EXPECT_TRUE(dispatcher.invoke(call));
  return got;
}

std::size_t crash_entries(const std::filesystem::path& log) {
  if (!std::filesystem::exists(log)) return 0;
  const std::string text = kivo::test::read_file(log);
  std::size_t n = 0;
  for (auto at = text.find("] Kivo "); at != std::string::npos; at = text.find("] Kivo ", at + 1))
    ++n;
  return n;
}

TEST(Dispatch, APanicInABodyIsLoggedOnceWhereItWasRaisedAndAnswered) {
  kivo::test::TempDir dir("dispatch-crash");
  install_crash_log(dir.path());
  auto handle = std::make_shared<test::RecordingHandle>();
  test::InlineRunner runner;
  const CommandEntry entries[] = {
      {.name = "memory_mb", .needs = Needs::nothing, .body = [](CommandContext&) -> Answer {
         panic("broken board");
       }}};
  Answer got = dispatch(handle, runner, CommandTable{entries}, "memory_mb");
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error(), "memory_mb failed: broken board");
  EXPECT_EQ(crash_entries(dir / "crash.log"), 1u) << kivo::test::read_file(dir / "crash.log");
  EXPECT_NE(kivo::test::read_file(dir / "crash.log").find("command_table_test.cpp:"),
            std::string::npos);
}

// The blocking pool of a runtime that is stopping: jobs are dropped without running.
class StoppingRunner : public TaskRunner {
 public:
  void spawn(std::function<void()> task) override { task(); }
  void spawn_blocking(std::function<void()>) override {}
};

TEST(Dispatch, ABlockingJobDroppedAtShutdownAnswersAnErrorAndLogsNoCrash) {
  kivo::test::TempDir dir("dispatch-stop");
  install_crash_log(dir.path());
  auto handle = std::make_shared<test::RecordingHandle>();
  handle->registry.manage(
      std::make_shared<App>(core::StateFile(dir / "state.json"), core::AppState{}, handle));
  StoppingRunner runner;
  Answer got = dispatch(handle, runner, command_table(), "get_state");
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error(), runtime_stopping_text);
  EXPECT_FALSE(std::filesystem::exists(dir / "crash.log"));
  EXPECT_FALSE(std::filesystem::exists(dir / "crash.new"));
}

}  // namespace
}  // namespace kivo::desktop
