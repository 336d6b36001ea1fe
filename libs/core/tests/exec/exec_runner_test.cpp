// The process runner: command lines, labels, the 600-character cut, output decoding, and real
// runs natively and through the stand-in wsl.exe.
#include "kivo/core/exec/runner.hpp"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "kivo_test/scoped_env.hpp"
#include "kivo_test/temp_dir.hpp"
#include "kivo_test/wsl_standin_fixture.hpp"

namespace kivo::core {
namespace {

using test::TempDir;
using test::utf16le;
using test::WslStandin;

std::string repeat_char(std::string_view ch, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += ch;
  return out;
}

TEST(OutputToResult, MapsExitCodesAndOutputsToTextOrLabelledError) {
  struct Case {
    const char* name;
    CapturedOutput captured;
    bool ok;
    std::string expected;
  };
  std::vector<Case> cases = {
      {"success keeps leading space, drops trailing",
       {0, " M file.txt\n", "warn"},
       true,
       " M file.txt"},
      {"success trims unicode space at the end", {0, "x\u00a0\u3000 \n", ""}, true, "x"},
      {"failure uses trimmed error output",
       {1, "out", "  fatal: bad  \n"},
       false,
       "git status failed: fatal: bad"},
      {"failure with empty error falls back to output",
       {1, "  only output \n", " \n"},
       false,
       "git status failed: only output"},
      {"failure with utf16 output of wsl.exe",
       {1, utf16le("There is no distribution.\r\n"), ""},
       false,
       "git status failed: There is no distribution."},
      {"failure with nothing at all", {2, "", ""}, false, "git status failed: "},
  };
  for (const auto& c : cases) {
    auto r = output_to_result(c.captured, "git status");
    ASSERT_EQ(r.ok(), c.ok) << c.name;
    EXPECT_EQ(c.ok ? *r : r.error(), c.expected) << c.name;
  }
}

TEST(OutputToResult, SuccessfulOutputIsNeverReadAsUtf16) {
  auto r = output_to_result({0, utf16le("hi"), ""}, "x");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, std::string("h\0i\0", 4));
}

TEST(OutputToResult, ErrorTextIsCutAfter600CharactersCountedAsUnicode) {
  // "é" is two bytes: the cut counts characters, not bytes, and never splits one.
  std::string exact = repeat_char("\u00e9", 600);
  auto whole = output_to_result({1, "", exact}, "p");
  EXPECT_EQ(whole.error(), "p failed: " + exact);

  std::string longer = repeat_char("\u00e9", 600) + "z";
  auto cut = output_to_result({1, "", longer}, "p");
  EXPECT_EQ(cut.error(), "p failed: " + exact + "\u2026");
}

TEST(DecodeProcessOutput, RecognisesUtf16LeByTheFirstSixteenUnits) {
  EXPECT_EQ(decode_process_output(utf16le("Ubuntu\r\n")), "Ubuntu\r\n");
  // A leading UTF-16LE byte-order mark marks UTF-16LE too; it stays. An odd last byte is dropped.
  EXPECT_EQ(decode_process_output(std::string("\xFF\xFE", 2) + utf16le("a") + "b"), "\uFEFFa");
  EXPECT_EQ(decode_process_output(utf16le("a") + "b"), "a");
  // A non-zero second byte within the first 16 units: UTF-8.
  EXPECT_EQ(decode_process_output("ab"), "ab");
  // Beyond 16 units the second bytes are not looked at any more.
  std::string mixed = utf16le("0123456789abcdef") + std::string("\x3D\xD8", 2);  // lone surrogate
  EXPECT_EQ(decode_process_output(mixed), "0123456789abcdef\uFFFD");
  // A surrogate pair becomes one character.
  EXPECT_EQ(decode_process_output(utf16le("0123456789abcdef") + std::string("\x3D\xD8\x00\xDE", 4)),
            "0123456789abcdef\U0001F600");
  // One byte: UTF-8, invalid bytes replaced.
  EXPECT_EQ(decode_process_output("\xFF"), "\uFFFD");
  EXPECT_EQ(decode_process_output(""), "");
}

TEST(SafeCliText, MakesEveryTextAPlainValue) {
  struct Case {
    std::string in, out;
  };
  std::vector<Case> cases = {
      {"-rf title", " -rf title"},
      {"@file", " @file"},
      {"a=@b and c=@d", "a= @b and c= @d"},
      {"line\tone\nline two", "line one line two"},
      {"bell\x07 and \xC2\x85next", "bell  and  next"},
      {"plain", "plain"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(safe_cli_text(c.in), c.out) << c.in;
}

TEST(BranchListLines, TrimsAndSkipsEmptyAndDetachedLines) {
  auto lines = branch_list_lines("  main\r\n\n(HEAD detached at 1234)\n  kivo/task \n   \nfeature");
  EXPECT_EQ(lines, (std::vector<std::string>{"main", "kivo/task", "feature"}));
}

TEST(FolderCommand, WslTargetsGoThroughWslExeWithoutAShell) {
  auto target = FolderTarget::wsl("Ubuntu", "/home/me/p");
  auto plain = folder_command(target, "git", {"status", "--porcelain"});
  EXPECT_EQ(plain.program, "wsl.exe");
  EXPECT_EQ(plain.args, (std::vector<std::string>{"-d", "Ubuntu", "--cd", "/home/me/p", "--exec",
                                                  "git", "status", "--porcelain"}));
  auto with_env = folder_command(target, "git", {"merge"}, {{"LC_ALL", "C"}, {"A", "b c"}});
  EXPECT_EQ(with_env.args, (std::vector<std::string>{"-d", "Ubuntu", "--cd", "/home/me/p", "--exec",
                                                     "env", "LC_ALL=C", "A=b c", "git", "merge"}));
  EXPECT_TRUE(with_env.env.empty());
  auto script = wsl_script_command("Ubuntu", "echo \"$1\"", {"a b"});
  EXPECT_EQ(script.args, (std::vector<std::string>{"-d", "Ubuntu", "--exec", "sh", "-c",
                                                   "echo \"$1\"", "kivo", "a b"}));

  auto local = folder_command(FolderTarget::local("/srv/p"), "git", {"log"}, {{"LC_ALL", "C"}});
  EXPECT_EQ(local.program, "git");
  EXPECT_EQ(local.cwd, "/srv/p");
  EXPECT_EQ(local.env, (EnvPairs{{"LC_ALL", "C"}}));
}

TEST(RunInFolder, RunsNativelyInTheFolderWithItsArguments) {
  TempDir dir("runner");
  auto out = run_in_folder(FolderTarget::local(dir.path().string()), "sh",
                           {"-c", "pwd; printf '%s|' \"$@\"", "sh", "a b", "'q'"});
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_EQ(*out, dir.path().string() + "\na b|'q'|");
}

TEST(RunInFolder, FailureIsLabelledWithProgramAndArguments) {
  TempDir dir("runner");
  auto out = run_in_folder(FolderTarget::local(dir.path().string()), "sh",
                           {"-c", "echo oops >&2; exit 4"});
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error(), "sh -c echo oops >&2; exit 4 failed: oops");
}

TEST(RunInFolder, EnvironmentPairsReplaceInheritedVariables) {
  test::ScopedEnv inherited("KIVO_RUNNER_VAR", "old");
  TempDir dir("runner");
  auto out = run_in_folder_env(FolderTarget::local(dir.path().string()), "sh",
                               {"-c", "printf %s-%s \"$KIVO_RUNNER_VAR\" \"$KIVO_OTHER\""},
                               {{"KIVO_RUNNER_VAR", "new"}, {"KIVO_OTHER", "x y"}});
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_EQ(*out, "new-x y");
}

TEST(RunInFolder, StartFailureAnswersTheSystemTextWithoutLabel) {
  TempDir dir("runner");
  auto out = run_in_folder(FolderTarget::local(dir.path().string()), "kivo-no-such-program", {"x"});
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().find("failed:"), std::string::npos);
  EXPECT_NE(out.error().find("No such file or directory"), std::string::npos);

  // A working folder that is missing or a file is named with what is wrong with it.
  const std::string missing = (dir.path() / "missing").string();
  auto gone = run_in_folder(FolderTarget::local(missing), "true", {});
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error(), missing + ": No such file or directory (os error 2)");
  const std::string file = (dir.path() / "file").string();
  std::ofstream(file) << "x";
  auto not_folder = run_in_folder(FolderTarget::local(file), "true", {});
  ASSERT_FALSE(not_folder.ok());
  EXPECT_EQ(not_folder.error(), file + ": Not a directory (os error 20)");
}

TEST(RunInFolder, ANulInsideAnyPartOfTheCommandIsRefusedInsteadOfCut) {
  TempDir dir("runner");
  const std::string folder = dir.path().string();
  const std::string marker = (dir.path() / "ran").string();
  const std::string nul(1, '\0');
  // Each of these would run `touch <marker>` if the text were cut at its NUL.
  const std::vector<std::pair<const char*, Command>> cases = {
      {"argument", Command{"touch", {marker + nul + "-elsewhere"}, folder}},
      {"program", Command{"touch" + nul + "x", {marker}, folder}},
      {"folder", Command{"touch", {marker}, folder + nul + "/x"}},
      {"environment", Command{"touch", {marker}, folder, {{"KIVO_X", "a" + nul + "b"}}}},
  };
  for (const auto& [what, command] : cases) {
    SCOPED_TRACE(what);
    auto out = run_command(command, "touch");
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error(), "Invalid argument (os error 22)");
    EXPECT_FALSE(std::filesystem::exists(marker));
  }
  auto target = FolderTarget::local(folder);
  EXPECT_FALSE(run_in_folder(target, "touch", {marker + nul}).ok());
  EXPECT_FALSE(std::filesystem::exists(marker));
  ASSERT_TRUE(run_in_folder(target, "touch", {marker}).ok());
  EXPECT_TRUE(std::filesystem::exists(marker));
}

TEST(RunInFolder, ChildNeverWaitsForInput) {
  TempDir dir("runner");
  auto out = run_in_folder(FolderTarget::local(dir.path().string()), "cat", {});
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(*out, "");
}

TEST(RunCaptured, ARunPastItsDeadlineEndsWithItsWholeGroup) {
  TempDir dir("runner-deadline");
  const auto pid_file = (dir / "pid").string();
  Command command;
  command.program = "/bin/sh";
  // The shell and the sleep it starts both ignore SIGTERM and hold the output open.
  command.args = {"-c", "trap '' TERM; sleep 600 & echo $! > " + pid_file + "; wait"};
  command.deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
  auto run = run_captured(command);
  ASSERT_FALSE(run.ok());
  EXPECT_EQ(run.error(), "/bin/sh did not answer in time");
  const pid_t sleeper = std::stoi(kivo::test::read_file(dir / "pid"));
  // Killed with the group: gone, or a zombie waiting for its reaper.
  for (int i = 0; i < 100 && ::kill(sleeper, 0) == 0; ++i) {
    std::ifstream stat("/proc/" + std::to_string(sleeper) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    if (text.find(") Z") != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::ifstream stat("/proc/" + std::to_string(sleeper) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  EXPECT_TRUE(text.empty() || text.find(") Z") != std::string::npos) << text;
}

class WslRunner : public ::testing::Test {
 protected:
  void SetUp() override { wsl.add_distro("Ubuntu"); }
  WslStandin wsl;
};

TEST_F(WslRunner, GitFailureInsideTheDistributionIsLabelledWithoutWslExe) {
  auto folder = wsl.home("Ubuntu") / "notrepo";
  std::filesystem::create_directories(folder);
  test::ScopedEnv no_system("GIT_CONFIG_NOSYSTEM", "1");
  auto out =
      run_in_folder(FolderTarget::wsl("Ubuntu", folder.string()), "git", {"status", "--porcelain"});
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().rfind("git status --porcelain failed: fatal: not a git repository", 0), 0u)
      << out.error();
}

TEST_F(WslRunner, RunsInTheFolderWithTheDistributionsHomeAndEnvPairs) {
  auto folder = wsl.home("Ubuntu") / "proj";
  std::filesystem::create_directories(folder);
  auto out = run_in_folder_env(FolderTarget::wsl("Ubuntu", folder.string()), "sh",
                               {"-c", "pwd; printf '%s\\n' \"$HOME\" \"$KIVO_PAIR\""},
                               {{"KIVO_PAIR", "a 'b' $c"}});
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_EQ(*out, folder.string() + "\n" + wsl.home("Ubuntu").string() + "\na 'b' $c");
}

TEST_F(WslRunner, ScriptValuesArriveUnchangedAsPositionalArguments) {
  std::vector<std::string> values = {"it's \"quoted\"",
                                     "two  spaces",
                                     "$(touch pwned)",
                                     "`touch pwned`",
                                     "line\nbreak",
                                     "; rm -rf x",
                                     "",
                                     "*"};
  auto out = run_wsl_script("Ubuntu", "cd \"$HOME\" && printf '%s\\037' \"$0\" \"$@\"", values);
  ASSERT_TRUE(out.ok()) << out.error();
  std::string expected = "kivo\037";
  for (const auto& v : values) expected += v + "\037";
  EXPECT_EQ(*out, expected);
  EXPECT_FALSE(std::filesystem::exists(wsl.home("Ubuntu") / "pwned"));
}

TEST_F(WslRunner, ScriptFailureIsLabelledWslSh) {
  auto out = run_wsl_script("Ubuntu", "echo \"no $1\" >&2; exit 3", {"luck"});
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error(), "wsl sh failed: no luck");
}

TEST_F(WslRunner, UnknownOrStoppedDistributionShowsWslExeMessageDecoded) {
  auto unknown = run_wsl_script("Nope", "true", {});
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error(), "wsl sh failed: There is no distribution with the supplied name.");

  wsl.stop("Ubuntu");
  auto stopped = run_in_folder(FolderTarget::wsl("Ubuntu", "/"), "git", {"status"});
  ASSERT_FALSE(stopped.ok());
  EXPECT_EQ(stopped.error(), "git status failed: The distribution Ubuntu could not be started.");
}

TEST(WslMissing, WithoutWslExeOnPathWslRunsSayWslIsNotAvailable) {
  TempDir empty("nowsl");
  test::ScopedEnv path("PATH", empty.path().string());
  auto out = run_wsl_script("Ubuntu", "true", {});
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error(), "WSL is not available: wsl.exe was not found");
}

}  // namespace
}  // namespace kivo::core
