// The agent catalogue: installer lines, the detection of installed agents (search path, the
// stand-in WSL, a local login shell), the installer's terminal launch, and the installer line
// that runs a downloaded script only once it arrived whole.
#include "kivo/core/agents/catalogue.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "kivo_test/git_fixture.hpp"
#include "kivo_test/scoped_durations.hpp"
#include "kivo_test/scoped_env.hpp"
#include "kivo_test/standin_agents.hpp"
#include "kivo_test/temp_dir.hpp"
#include "kivo_test/wsl_standin_fixture.hpp"

namespace kivo::core {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;
using test::TempDir;
using test::write_file;

void executable(const fs::path& p, std::string_view text) {
  write_file(p, text);
  ::chmod(p.c_str(), 0755);
}

TEST(InstallLines, OneLinePerAgentAndKindOfLocation) {
  struct Case {
    Agent agent;
    std::optional<std::string> windows;
    std::optional<std::string> posix;
  };
  auto fetched = [](const char* address, const char* shell) {
    return "t=\"$(mktemp)\" && curl -fsSL --proto '=https' -o \"$t\" " + std::string(address) +
           " && " + shell + " \"$t\"; rm -f \"$t\"";
  };
  const Case cases[] = {
      {Agent::claude, "irm https://claude.ai/install.ps1 | iex",
       fetched("https://claude.ai/install.sh", "bash")},
      {Agent::codex, "irm https://chatgpt.com/codex/install.ps1 | iex",
       fetched("https://chatgpt.com/codex/install.sh", "sh")},
      {Agent::gemini, "npm install -g @google/gemini-cli", "npm install -g @google/gemini-cli"},
      {Agent::opencode, "npm install -g @opencode/cli",
       fetched("https://opencode.ai/install", "bash")},
      {Agent::copilot, "winget install GitHub.Copilot",
       fetched("https://gh.io/copilot-install", "bash")},
      {Agent::antigravity, "irm https://antigravity.google/cli/install.ps1 | iex",
       fetched("https://antigravity.google/cli/install.sh", "bash")},
      {Agent::shell, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(agent_install_line(c.agent, LocationKind::windows), c.windows) << agent_name(c.agent);
    EXPECT_EQ(agent_install_line(c.agent, LocationKind::wsl), c.posix) << agent_name(c.agent);
    EXPECT_EQ(agent_install_line(c.agent, LocationKind::local), c.posix) << agent_name(c.agent);
  }
}

// A stand-in curl that checks its options, then writes half a script and fails as a cut
// connection does, or writes the whole script and succeeds.
constexpr std::string_view fake_curl = R"(#!/bin/sh
out=
proto=
while [ $# -gt 0 ]; do
  case "$1" in
    -o) out=$2; shift ;;
    --proto) proto=$2; shift ;;
  esac
  shift
done
[ "$proto" = "=https" ] || { echo "not https only" >&2; exit 2; }
if [ -n "$CUT" ]; then
  printf 'touch "$MARK.half"\n#' > "$out"
  exit 18
fi
printf 'touch "$MARK.whole"\n' > "$out"
)";

TEST(InstallLines, ADownloadedScriptRunsOnlyWhenItArrivedWhole) {
  TempDir dir("install");
  executable(dir / "bin/curl", fake_curl);
  const std::string line = *agent_install_line(Agent::claude, LocationKind::local);
  ScopedEnv path("PATH", (dir / "bin").string() + ":" + std::getenv("PATH"));
  ScopedEnv mark("MARK", (dir / "ran").string());
  {
    ScopedEnv cut("CUT", "1");
    test::run_program(dir.path(), "sh", {"-c", line});
  }
  EXPECT_FALSE(fs::exists(dir / "ran.half"));
  test::run_program(dir.path(), "sh", {"-c", line});
  EXPECT_TRUE(fs::exists(dir / "ran.whole"));
  for (const auto& e : fs::directory_iterator(dir.path())) {
    EXPECT_TRUE(e.path().filename() == "bin" || e.path().filename().string().starts_with("ran."));
  }
}

TEST(Detection, OnlyWholeLinesNamingACommandCountInDetectionOrder) {
  EXPECT_EQ(agents_in_output("Welcome to Ubuntu\nclaude is great\n  agy \r\ncopilot\nclaude\n"),
            (std::vector<Agent>{Agent::claude, Agent::antigravity, Agent::copilot}));
  EXPECT_TRUE(agents_in_output("").empty());
  EXPECT_TRUE(agents_in_output("shell\nClaude\n").empty());
}

TEST(Detection, WindowsLooksForTheCommandsOnTheSearchPath) {
  TempDir dir("detect");
  write_file(dir / "bin/codex.cmd", "@echo off\n");
  ScopedEnv path("PATH", (dir / "bin").string() + ":" + (dir / "missing").string());
  EXPECT_EQ(available_agents(Location::windows("C:\\p")), std::vector<Agent>{Agent::codex});
}

TEST(Detection, WslAsksTheLoginShellAndIgnoresItsBanner) {
  test::WslStandin wsl;
  fs::path home = wsl.add_distro("DetectUbuntu");
  // The login shell's profile puts the user's programs on the path and greets.
  write_file(home / ".bash_profile", "export PATH=\"" + wsl.bin("DetectUbuntu").string() +
                                         ":$PATH\"\necho 'Welcome, claude user'\necho '  agy  '\n");
  wsl.add_tool("DetectUbuntu", "claude", "#!/bin/sh\n");
  wsl.add_tool("DetectUbuntu", "gemini", "#!/bin/sh\n");
  EXPECT_EQ(available_agents(Location::wsl("DetectUbuntu", "/p")),
            (std::vector<Agent>{Agent::claude, Agent::antigravity, Agent::gemini}));
  wsl.add_distro("DetectStopped");
  wsl.stop("DetectStopped");
  EXPECT_TRUE(available_agents(Location::wsl("DetectStopped", "/p")).empty());
}

TEST(Detection, ALocalLoginShellFindsTheStandInAgents) {
  TempDir dir("detect");
  write_file(dir / ".bash_profile", "export PATH=\"" + test::standin_agents_dir() + ":$PATH\"\n");
  ScopedEnv home("HOME", dir.path().string());
  ScopedEnv shell("SHELL", "/bin/bash");
  EXPECT_EQ(available_agents(Location::local("/p")),
            (std::vector<Agent>{Agent::claude, Agent::codex, Agent::antigravity, Agent::gemini,
                                Agent::opencode, Agent::copilot}));
}

TEST(Detection, ALoginProfileThatNeverReturnsEndsAtTheDeadlineWithNothingFound) {
  TempDir dir("detect-hang");
  write_file(dir / ".bash_profile",
             "export PATH=\"" + test::standin_agents_dir() + ":$PATH\"\ntrap '' TERM\nsleep 600\n");
  ScopedEnv home("HOME", dir.path().string());
  ScopedEnv shell("SHELL", "/bin/bash");
  test::ScopedDurations d;
  d->deadline_run = std::chrono::milliseconds(300);
  EXPECT_TRUE(available_agents(Location::local("/p")).empty());
}

TEST(InstallerLaunch, RunsTheLineOnceInTheLocationsShellAndHome) {
  ScopedEnv profile("USERPROFILE", "C:\\Users\\ana");
  ScopedEnv home("HOME", "/home/ana");
  ScopedEnv shell("SHELL", "/bin/sh");
  auto windows = agent_install_launch(Location::windows("C:\\p"), "irm x | iex");
  EXPECT_EQ(windows.args, (std::vector<std::string>{"-NoLogo", "-ExecutionPolicy", "Bypass",
                                                    "-Command", "irm x | iex"}));
  ASSERT_EQ(windows.env.size(), 1u);
  EXPECT_EQ(windows.env[0].first, "PATH");
  EXPECT_EQ(windows.cwd, "C:\\Users\\ana");
  auto local = agent_install_launch(Location::local("/p"), "npm i");
  EXPECT_EQ(local.program, "/bin/sh");
  EXPECT_EQ(local.args, (std::vector<std::string>{"-lic", "npm i"}));
  EXPECT_EQ(local.cwd, "/home/ana");

  test::WslStandin wsl;
  wsl.add_distro("InstallUbuntu");
  auto in_wsl = agent_install_launch(Location::wsl("InstallUbuntu", "/p"), "npm i");
  EXPECT_EQ(in_wsl.program, "wsl.exe");
  ASSERT_EQ(in_wsl.args.size(), 8u);
  EXPECT_EQ(std::vector<std::string>(in_wsl.args.begin(), in_wsl.args.begin() + 5),
            (std::vector<std::string>{"-d", "InstallUbuntu", "--cd", "~", "--exec"}));
  EXPECT_EQ(in_wsl.args[6], "-lic");
  EXPECT_EQ(in_wsl.args[7], "npm i");
  EXPECT_FALSE(in_wsl.cwd.has_value());
}

}  // namespace
}  // namespace kivo::core
