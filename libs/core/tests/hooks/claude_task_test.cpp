// Claude Code's per-task settings: the written file (golden), the status line and its script
// run for real, and the stand-in Claude Code running the hooks of the file Kivo wrote.
#include "kivo/core/hooks/claude_task.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "kivo/base/utf8.hpp"
#include "kivo/core/exec/folder_target.hpp"
#include "kivo/core/hooks/bus_paths.hpp"
#include "kivo/core/hooks/config_file.hpp"
#include "kivo_test/git_fixture.hpp"
#include "kivo_test/golden.hpp"
#include "kivo_test/scoped_env.hpp"
#include "kivo_test/standin_agents.hpp"
#include "kivo_test/temp_dir.hpp"
#include "kivo_test/wsl_standin_fixture.hpp"

namespace kivo::core {
namespace {

namespace fs = std::filesystem;
using test::AgentProcess;
using test::expect_golden;
using test::read_file;
using test::ScopedEnv;
using test::TempDir;
using test::write_file;

const fs::path golden_dir = fs::path(KIVO_SOURCE_DIR) / "libs/core/tests/hooks/golden";

TEST(ClaudeTaskSettings, PosixFormsQuoteEveryPath) {
  const Location at = Location::local("/p");
  const std::string kivo = "/home/it's $(x)/.kivo";
  ClaudeTaskFiles files{kivo + "/status/t1", kivo + "/bus/t1", kivo + "/bus/turns/t1.json"};
  auto settings =
      claude_task_settings(at, files, claude_status_line(at, kivo, ConfigJson::integer(2)));
  expect_golden(golden_dir / "claude_settings_posix.json", pretty_json(settings));
}

TEST(ClaudeTaskSettings, WindowsFormsUsePowerShellAndHaveNoStatusLine) {
  const Location at = Location::windows("C:\\p");
  const std::string kivo = "C:\\Users\\Ana O’Neil\\.kivo";
  ClaudeTaskFiles files{kivo + "\\status\\t1", kivo + "\\bus\\t1", kivo + "\\bus\\turns\\t1.json"};
  expect_golden(golden_dir / "claude_settings_windows.json",
                pretty_json(claude_task_settings(at, files, std::nullopt)));
}

// The text PowerShell runs for "-EncodedCommand <base64 of UTF-16LE>".
std::string decode_powershell(std::string_view command) {
  constexpr std::string_view head = "powershell -NoProfile -EncodedCommand ";
  EXPECT_TRUE(command.starts_with(head)) << command;
  command.remove_prefix(head.size());
  const std::string digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string bytes;
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : command) {
    if (c == '=') break;
    acc = (acc << 6) | static_cast<std::uint32_t>(digits.find(c));
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      bytes += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  std::string text;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    char32_t unit =
        static_cast<unsigned char>(bytes[i]) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
    if (unit >= 0xD800 && unit < 0xDC00 && i + 3 < bytes.size()) {
      char32_t low = static_cast<unsigned char>(bytes[i + 2]) |
                     (static_cast<unsigned char>(bytes[i + 3]) << 8);
      unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
      i += 2;
    }
    base::append_utf8(text, unit);
  }
  return text;
}

TEST(ClaudeTaskSettings, WindowsNoticeReaderIsTheScriptEncodedForPowerShell) {
  const Location at = Location::windows("C:\\p");
  for (std::string dir :
       {"C:\\Users\\Ana O’Neil\\.kivo\\bus\\t1", "C:\\U\\𝄞 $x\\bus\\t2", "C:\\a\\bus\\t3x"}) {
    ClaudeTaskFiles files{"C:\\s", dir, "C:\\t.json"};
    auto settings = claude_task_settings(at, files, std::nullopt);
    const std::string command = settings.find("hooks")
                                    ->find("UserPromptSubmit")
                                    ->items()[0]
                                    .find("hooks")
                                    ->items()[1]
                                    .find("command")
                                    ->text();
    EXPECT_EQ(decode_powershell(command), claude_notice_reader_script(at, dir)) << dir;
  }
}

TEST(ClaudeUserStatusLine, CommandAndPaddingAreTakenKivosOwnScriptIsNone) {
  auto parse = [](std::string_view t) { return *parse_config_json(t); };
  auto both = read_user_status_line(
      parse(R"({"statusLine": {"type": "command", "command": "~/bin/line", "padding": 2}})"));
  EXPECT_EQ(both.command, "~/bin/line");
  EXPECT_EQ(compact_json(*both.padding), "2");
  auto padding = read_user_status_line(parse(R"({"statusLine": {"padding": 0}})"));
  EXPECT_FALSE(padding.command);
  EXPECT_EQ(compact_json(*padding.padding), "0");
  auto ours = read_user_status_line(
      parse(R"({"statusLine": {"command": "sh '/h/.kivo/bin/kivo-statusline' '/h/.kivo'"}})"));
  EXPECT_FALSE(ours.command);
  EXPECT_FALSE(read_user_status_line(parse(R"({"statusLine": "x"})")).command);
  EXPECT_FALSE(read_user_status_line(parse("[]")).padding);
}

class ClaudeHome : public ::testing::Test {
 protected:
  TempDir dir_{"claude"};
  // A home folder whose name would run a command if it were not quoted.
  fs::path home_ = dir_ / "it's $(touch pwned) `touch pwned2`";
  fs::path kivo_ = home_ / ".kivo";
  ScopedEnv home_env_{"HOME", home_.string()};
  Location at_ = Location::local("/work/project");

  void SetUp() override { fs::create_directories(home_); }
};

TEST_F(ClaudeHome, PreparedFileIsTheSettingsOfThisHomeAndTheSameOnEveryStart) {
  write_file(kivo_ / "status/t1", "done");
  auto path = prepare_claude_task(at_, "t1", false);
  ASSERT_TRUE(path.ok()) << path.error();
  EXPECT_EQ(*path, (kivo_ / "settings/t1.json").string());
  ClaudeTaskFiles files{(kivo_ / "status/t1").string(), (kivo_ / "bus/t1").string(),
                        (kivo_ / "bus/turns/t1.json").string()};
  const std::string first = read_file(*path);
  EXPECT_EQ(first, pretty_json(claude_task_settings(at_, files, std::nullopt)));
  EXPECT_FALSE(fs::exists(kivo_ / "status/t1"));  // an old word never counts for the new run
  ASSERT_TRUE(prepare_claude_task(at_, "t1", false).ok());
  EXPECT_EQ(read_file(*path), first);
  EXPECT_FALSE(fs::exists(kivo_ / "bin/kivo-statusline"));
}

TEST_F(ClaudeHome, StatusLineCopiesTheUsersCommandAndPadding) {
  write_file(home_ / ".claude/settings.json",
             R"({"statusLine": {"type": "command", "command": "echo mine", "padding": 2}})");
  auto path = prepare_claude_task(at_, "t1", true);
  ASSERT_TRUE(path.ok()) << path.error();
  auto settings = *parse_config_json(read_file(*path));
  EXPECT_EQ(compact_json(*settings.find("statusLine")),
            compact_json(claude_status_line(at_, kivo_.string(), ConfigJson::integer(2))));
  EXPECT_EQ(read_file(kivo_ / "statusline-user"), "echo mine\n");
  EXPECT_EQ(read_file(kivo_ / "bin/kivo-statusline"), claude_statusline_script());
  EXPECT_TRUE(fs::is_directory(kivo_ / "usage"));

  // Padding alone: the status line keeps it, the user file goes.
  write_file(home_ / ".claude/settings.json", R"({"statusLine": {"padding": 1}})");
  ASSERT_TRUE(prepare_claude_task(at_, "t1", true).ok());
  settings = *parse_config_json(read_file(*path));
  EXPECT_EQ(compact_json(*settings.find("statusLine")->find("padding")), "1");
  EXPECT_FALSE(fs::exists(kivo_ / "statusline-user"));
}

// Runs the status-line script as Claude Code does, with `input` on standard input.
test::RunOutput run_status_line(const fs::path& kivo, const fs::path& scratch,
                                const std::string& input) {
  write_file(scratch / "input.json", input);
  return test::run_program(
      scratch, "sh",
      {"-c", "sh \"$1\" \"$2\" < \"$3\"", "sh", (kivo / "bin/kivo-statusline").string(),
       kivo.string(), (scratch / "input.json").string()});
}

TEST_F(ClaudeHome, StatusLineScriptKeepsTheUsageReportAndShowsTheUsersLine) {
  write_file(home_ / ".claude/settings.json",
             R"({"statusLine": {"command": "printf 'mine:'; cat"}})");
  ASSERT_TRUE(prepare_claude_task(at_, "t1", true).ok());
  fs::create_directories(dir_ / "scratch");
  const std::string report =
      R"({"model": "m", "rate_limits": {"five_hour": {"used_percentage": 5}}})";
  auto shown = run_status_line(kivo_, dir_ / "scratch", report);
  EXPECT_EQ(shown.exit_code, 0);
  EXPECT_EQ(shown.out, "mine:" + report);
  EXPECT_EQ(read_file(kivo_ / "usage/claude.json"), report);
  // A redraw without usage figures leaves the last report as it was.
  shown = run_status_line(kivo_, dir_ / "scratch", R"({"model": "m"})");
  EXPECT_EQ(shown.out, R"(mine:{"model": "m"})");
  EXPECT_EQ(read_file(kivo_ / "usage/claude.json"), report);
  EXPECT_FALSE(fs::exists(dir_ / "pwned"));
  EXPECT_FALSE(fs::exists(home_ / "pwned"));
}

TEST_F(ClaudeHome, StatusLinesRunAtOnceNeverPublishAHalfCopiedReport) {
  ASSERT_TRUE(prepare_claude_task(at_, "t1", true).ok());
  std::vector<std::thread> runs;
  for (int t = 0; t < 8; ++t) {
    runs.emplace_back([&, t] {
      fs::path scratch = dir_ / ("scratch" + std::to_string(t));
      fs::create_directories(scratch);
      std::string report = "{\"rate_limits\": {}, \"pad\": \"" +
                           std::string(200000, static_cast<char>('a' + t)) + "\"}";
      for (int round = 0; round < 5; ++round)
        EXPECT_EQ(run_status_line(kivo_, scratch, report).exit_code, 0);
    });
  }
  for (auto& r : runs) r.join();
  std::string last = read_file(kivo_ / "usage/claude.json");
  ASSERT_EQ(last.size(), 200000u + 30u);
  EXPECT_EQ(last, "{\"rate_limits\": {}, \"pad\": \"" + std::string(200000, last[28]) + "\"}");
  for (const auto& e : fs::directory_iterator(kivo_ / "usage")) {
    EXPECT_EQ(e.path().filename(), "claude.json") << "left behind: " << e.path();
  }
}

TEST_F(ClaudeHome, StandinClaudeRunsTheHooksOfItsSettingsFile) {
  auto settings = prepare_claude_task(at_, "t1", true);
  ASSERT_TRUE(settings.ok()) << settings.error();
  auto bus = task_bus_dir(at_, "t1");
  fs::create_directories(kivo_ / "bus/turns");  // made by the terminal command when it opens
  write_file(bus->openable + "/notice-00000000000000000001-000000.txt",
             "[Kivo] api is linked to you");
  write_file(bus->openable + "/notice-00000000000000000002-000001.txt", "Kivo: main moved");
  Command c;
  c.program = test::standin_agents_dir() + "/claude";
  c.args = {"--session-id", "t1", "--settings", *settings};
  c.cwd = dir_.path().string();
  AgentProcess claude(c);
  auto started = claude.expect("start");
  EXPECT_EQ(started["hooks"].size(), 4u);
  const fs::path status = kivo_ / "status/t1";

  claude.type("start hello");
  EXPECT_EQ(claude.expect("prompt-context")["text"],
            "[Kivo] api is linked to you\nKivo: main moved");
  claude.expect("done");
  EXPECT_EQ(read_file(status), "working");
  EXPECT_TRUE(fs::is_empty(bus->openable));
  claude.run("ask idle_prompt");  // not a permission prompt: the matcher leaves it out
  EXPECT_EQ(read_file(status), "working");
  claude.run("ask permission_prompt");
  EXPECT_EQ(read_file(status), "waiting");
  claude.run("tool");
  EXPECT_EQ(read_file(status), "working");
  claude.run("end the answer");
  EXPECT_EQ(read_file(status), "done");
  auto turn = nlohmann::json::parse(read_file(kivo_ / "bus/turns/t1.json"));
  EXPECT_EQ(turn["last_assistant_message"], "the answer");
  claude.type("status");
  EXPECT_EQ(claude.expect("status-line")["text"], "");
  claude.expect("done");
  EXPECT_NE(read_file(kivo_ / "usage/claude.json").find("rate_limits"), std::string::npos);
  EXPECT_FALSE(fs::exists(home_ / "pwned"));
  EXPECT_FALSE(fs::exists(dir_ / "pwned"));
  EXPECT_FALSE(fs::exists(dir_ / "pwned2"));
}

TEST(ClaudeWsl, StatusLineScriptIsInstalledAndMadeExecutableOnceInTheDistribution) {
  test::WslStandin wsl;
  fs::path home = wsl.add_distro("ClaudeWsl");
  const Location at = Location::wsl("ClaudeWsl", "/p");
  auto path = prepare_claude_task(at, "t9", true);
  ASSERT_TRUE(path.ok()) << path.error();
  EXPECT_EQ(*path, (home / ".kivo/settings/t9.json").string());
  const fs::path script = home / ".kivo/bin/kivo-statusline";
  struct stat st {};
  ASSERT_EQ(::stat(script.c_str(), &st), 0);
  EXPECT_TRUE(st.st_mode & S_IXUSR);
  auto settings = *parse_config_json(read_file(*path));
  EXPECT_NE(compact_json(settings).find("kivo-statusline"), std::string::npos);
  // Installed and marked: a second start runs no process (a stopped distribution would fail it).
  wsl.stop("ClaudeWsl");
  EXPECT_TRUE(install_cli_scripts("ClaudeWsl", (home / ".kivo").string(),
                                  wsl_to_unc("ClaudeWsl", (home / ".kivo").string()),
                                  {{"kivo-statusline", std::string(claude_statusline_script())}})
                  .ok());
}

}  // namespace
}  // namespace kivo::core
