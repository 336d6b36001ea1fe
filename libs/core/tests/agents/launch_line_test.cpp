// Launch lines as text: every agent on every kind of location, first starts, resumes and shared
// folders (golden), the resume rules, the prompt forms, the Codex notify value and the quoting
// of every path and value.
#include "kivo/core/agents/launch_line.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "kivo_test/golden.hpp"

namespace kivo::core {
namespace {

const std::filesystem::path golden_dir =
    std::filesystem::path(KIVO_SOURCE_DIR) / "libs/core/tests/agents/golden";

Project project_at(Location at) {
  Project p;
  p.id = "p1";
  p.name = "shop";
  p.location = std::move(at);
  return p;
}

Task task_for(Agent agent, const Location& at) {
  Task t;
  t.id = "0b7c3a52-91de-4c43-a6f5-2f6d1c9e8e11";
  t.project_id = "p1";
  t.agent = agent;
  t.port = 3101;
  t.branch = "kivo/fix-login";
  t.own_session = true;
  t.prompt = "Fix the \"login\" page: it's `slow` and $HOME\\x";
  if (at.kind == LocationKind::windows) {
    t.worktree = "C:\\Users\\ana\\kivo\\shop\\fix-login\\shop";
  } else {
    t.worktree = "/home/ana/kivo/shop/fix-login/shop";
  }
  return t;
}

LaunchFacts facts_for(const Location& at, Agent agent) {
  LaunchFacts f;
  const bool win = at.kind == LocationKind::windows;
  const std::string kivo = win ? "C:\\Users\\ana\\.kivo" : "/home/ana/.kivo";
  const char sep = win ? '\\' : '/';
  f.status_file = kivo + sep + "status" + sep + "0b7c3a52-91de-4c43-a6f5-2f6d1c9e8e11";
  if (agent == Agent::claude)
    f.settings_path = kivo + sep + "settings" + sep + "0b7c3a52-91de-4c43-a6f5-2f6d1c9e8e11.json";
  if (agent == Agent::antigravity) f.settings_path = kivo + sep + "agy-settings.json";
  if (agent == Agent::codex && !win)
    f.turns_file = kivo + "/bus/turns/0b7c3a52-91de-4c43-a6f5-2f6d1c9e8e11.json";
  f.install_steps = {"npm install"};
  switch (at.kind) {
    case LocationKind::windows:
      f.windows_path = kivo + "\\bin;C:\\Windows\\system32;C:\\Program Files\\nodejs";
      f.shell = "C:\\Program Files\\PowerShell\\7\\pwsh.exe";
      break;
    case LocationKind::wsl:
      f.browser = kivo + "/bin/kivo-open";
      f.shell = "/bin/bash";
      break;
    case LocationKind::local: f.shell = "/bin/zsh"; break;
  }
  return f;
}

std::string describe(const AgentLaunch& l) {
  std::string out = "program: " + l.program + "\n";
  for (const auto& a : l.args) out += "arg: " + a + "\n";
  for (const auto& [n, v] : l.env) out += "env: " + n + "=" + v + "\n";
  out += "cwd: " + l.cwd.value_or("(none)") + "\n";
  return out;
}

TEST(LaunchLines, EveryAgentOnEveryKindOfLocation) {
  const Location locations[] = {Location::windows("C:\\Users\\ana\\src\\shop"),
                                Location::wsl("Ubuntu", "/home/ana/src/shop"),
                                Location::local("/home/ana/src/shop")};
  struct Scenario {
    const char* name;
    bool started;
    bool session;
    bool shared;
    bool own;
  };
  const Scenario scenarios[] = {{"first start", false, false, false, true},
                                {"resume", true, true, false, true},
                                {"resume in a shared folder", true, true, true, false},
                                {"started without an own session", true, false, false, false}};
  std::string golden;
  for (const Location& at : locations) {
    for (Agent agent : all_agents) {
      for (const Scenario& s : scenarios) {
        Task task = task_for(agent, at);
        task.own_session = s.own;
        task.install_deps = true;
        LaunchFacts facts = facts_for(at, agent);
        facts.session_exists = s.session;
        auto launch = build_agent_launch(project_at(at), task, s.started, s.shared, facts);
        ASSERT_TRUE(launch.ok()) << launch.error();
        golden += "== " + std::string(agent_name(agent)) + " · " +
                  (at.kind == LocationKind::windows ? "windows"
                   : at.kind == LocationKind::wsl   ? "wsl"
                                                    : "local") +
                  " · " + s.name + "\n" + describe(*launch) + "\n";
      }
    }
  }
  test::expect_golden(golden_dir / "launch_lines.txt", golden);
}

TEST(LaunchLines, WindowsClaudeFirstStartPutsThePreludeBeforeTheAgentLine) {
  const Location at = Location::windows("C:\\src\\shop");
  Task task = task_for(Agent::claude, at);
  auto launch =
      build_agent_launch(project_at(at), task, false, false, facts_for(at, Agent::claude));
  ASSERT_TRUE(launch.ok());
  ASSERT_EQ(launch->args.size(), 4u);
  EXPECT_EQ(
      launch->args[3],
      std::string(powershell_prompt_prelude) +
          "; claude --session-id '0b7c3a52-91de-4c43-a6f5-2f6d1c9e8e11' --settings "
          "'C:\\Users\\ana\\.kivo\\settings\\0b7c3a52-91de-4c43-a6f5-2f6d1c9e8e11.json' -- $p");
  EXPECT_EQ(powershell_prompt_prelude.size(), 190u);
  // The prompt travels in the environment only.
  for (const auto& a : launch->args) EXPECT_EQ(a.find("`slow`"), std::string::npos) << a;
  EXPECT_EQ(launch->env[4], (std::pair<std::string, std::string>{"KIVO_PROMPT", task.prompt}));
}

TEST(LaunchLines, AnOwnSessionResumesExactlyWhenItsSessionExists) {
  const Location at = Location::local("/src/shop");
  Task task = task_for(Agent::claude, at);
  EXPECT_TRUE(launch_resumes(task, false, true));
  EXPECT_FALSE(
      launch_resumes(task, true, false));  // a deleted session starts again, prompt and all
  task.own_session = false;
  EXPECT_TRUE(launch_resumes(task, true, false));
  EXPECT_FALSE(launch_resumes(task, false, true));
  task.agent = Agent::codex;
  task.own_session = true;  // only Claude Code and Copilot take their session from Kivo
  EXPECT_FALSE(has_own_session(task));
  EXPECT_TRUE(launch_resumes(task, true, false));

  LaunchFacts facts = facts_for(at, Agent::claude);
  task = task_for(Agent::claude, at);
  task.install_deps = true;
  auto fresh = build_agent_launch(project_at(at), task, true, false, facts);
  EXPECT_NE(
      fresh->args[1].find("p=$KIVO_PROMPT; unset KIVO_PROMPT; npm install; claude --session-id "),
      std::string::npos)
      << fresh->args[1];
  facts.session_exists = true;
  auto resumed = build_agent_launch(project_at(at), task, false, false, facts);
  EXPECT_EQ(resumed->args[1],
            "export PATH=\"$HOME/.kivo/bin:$PATH\"; claude --resume "
            "'0b7c3a52-91de-4c43-a6f5-2f6d1c9e8e11' "
            "--settings '/home/ana/.kivo/settings/0b7c3a52-91de-4c43-a6f5-2f6d1c9e8e11.json'; "
            "exec \"${SHELL:-bash}\" -lc 'export PATH=\"$HOME/.kivo/bin:$PATH\"; exec "
            "\"${SHELL:-bash}\" -i'");
  for (const auto& [name, value] : resumed->env) EXPECT_NE(name, "KIVO_PROMPT");
}

TEST(LaunchLines, AShellTaskInWslRunsItsInstallsAndHasNoStatusVariables) {
  const Location at = Location::wsl("Ubuntu", "/home/ana/src/shop");
  Task task = task_for(Agent::shell, at);
  task.install_deps = true;
  LaunchFacts facts = facts_for(at, Agent::shell);
  facts.status_file.reset();
  auto launch = build_agent_launch(project_at(at), task, false, false, facts);
  ASSERT_TRUE(launch.ok());
  EXPECT_EQ(launch->args.back(),
            "export PATH=\"$HOME/.kivo/bin:$PATH\"; npm install; exec \"${SHELL:-bash}\" -lc "
            "'export PATH=\"$HOME/.kivo/bin:$PATH\"; exec \"${SHELL:-bash}\" -i'");
  for (const auto& [name, value] : launch->env) {
    EXPECT_NE(name, "KIVO_STATUS_FILE");
    EXPECT_NE(name, "KIVO_AGENT");
    EXPECT_NE(name, "KIVO_PROMPT");
  }
  EXPECT_EQ(launch->env.back().second,
            "PORT/u:KIVO_TASK_ID/u:KIVO_PROMPT/u:KIVO_STATUS_FILE/u:KIVO_AGENT/"
            "u:COMPOSE_PROJECT_NAME/u:BROWSER/u");
}

TEST(LaunchLines, TheBusTokenIsInTheEnvironmentOnlyAndCarriedIntoWsl) {
  const std::string token(64, 'f');
  for (const Location& at :
       {Location::wsl("Ubuntu", "/home/ana/src/shop"), Location::local("/home/ana/src/shop"),
        Location::windows("C:\\src\\shop")}) {
    for (Agent agent : {Agent::codex, Agent::shell}) {
      LaunchFacts facts = facts_for(at, agent);
      facts.bus_token = token;
      auto launch = build_agent_launch(project_at(at), task_for(agent, at), false, false, facts);
      ASSERT_TRUE(launch.ok());
      int found = 0;
      for (const auto& [name, value] : launch->env) {
        if (name == "KIVO_BUS_TOKEN") {
          EXPECT_EQ(value, token);
          ++found;
        }
        if (name == "WSLENV") EXPECT_TRUE(value.ends_with(":BROWSER/u:KIVO_BUS_TOKEN/u")) << value;
      }
      EXPECT_EQ(found, 1);
      for (const auto& arg : launch->args) EXPECT_EQ(arg.find(token), std::string::npos) << arg;
    }
  }
}

TEST(LaunchLines, AWindowsTaskWithNothingToRunOpensAPlainShell) {
  const Location at = Location::windows("C:\\src\\shop");
  Task task = task_for(Agent::shell, at);
  auto launch = build_agent_launch(project_at(at), task, true, false, facts_for(at, Agent::shell));
  ASSERT_TRUE(launch.ok());
  EXPECT_EQ(launch->args, (std::vector<std::string>{"-NoLogo", "-NoExit"}));
  EXPECT_EQ(launch->cwd, task.worktree);
}

TEST(LaunchLines, ADraftIsRefused) {
  const Location at = Location::local("/src/shop");
  Task task = task_for(Agent::claude, at);
  task.draft = Draft{};
  auto launch =
      build_agent_launch(project_at(at), task, false, false, facts_for(at, Agent::claude));
  ASSERT_FALSE(launch.ok());
  EXPECT_EQ(launch.error(), "tarefa ainda não começou");
}

TEST(CodexNotify, WindowsValueIsFixedAndPosixItemsAreTomlStrings) {
  EXPECT_EQ(codex_notify_value(Location::windows("C:\\p"), "").size(), 180u);
  EXPECT_EQ(codex_notify_value(Location::local("/p"), "/h/.kivo/bus/turns/t.json"),
            "notify=['sh','-c','printf \"%s\" \"$1\" > \"$0.tmp\" && mv \"$0.tmp\" \"$0\"; [ -n "
            "\"$KIVO_STATUS_FILE\" ] "
            "&& printf done > \"$KIVO_STATUS_FILE\"; exit 0','/h/.kivo/bus/turns/t.json']");
  EXPECT_NE(
      codex_notify_value(Location::local("/p"), "/h/it's/t.json").find(",\"/h/it's/t.json\"]"),
      std::string::npos);
}

TEST(Quoting, EveryPathAndValueReachesItsShellAsOneWord) {
  struct Case {
    std::string text;
    std::string toml;
  };
  const Case cases[] = {
      {"plain", "'plain'"},
      {"it's $(x)", "\"it's $(x)\""},
      {"back\\slash \"q\"", "'back\\slash \"q\"'"},
      {"both ' and \\", "\"both ' and \\\\\""},
      {"new\nline\ttab", "\"new\\nline\\ttab\""},
      {std::string("bell\x07"), "\"bell\\u0007\""},
  };
  for (const Case& c : cases) EXPECT_EQ(toml_string(c.text), c.toml) << c.text;
}

}  // namespace
}  // namespace kivo::core
