// Building the launch record of a task's agent terminal from its facts: the agent line of each
// agent, the steps of the location's shell and the environment.
#include "kivo/core/agents/launch_line.hpp"

#include <fmt/format.h>

#include "kivo/core/agents/terminal_env.hpp"
#include "kivo/core/exec/runner.hpp"
#include "kivo/core/tasks/agent_kinds.hpp"
#include "kivo/core/tasks/paths.hpp"

namespace kivo::core {

namespace {

// The pieces of one launch: the location's quoting and prompt forms.
struct Line {
  const Location& at;
  const Task& task;
  bool resume;
  bool shared;
  bool handover;
  bool powershell() const { return at.kind == LocationKind::windows; }
  std::string q(std::string_view text) const { return sh_quote(at, text); }
  // The prompt as the agent's last argument.
  std::string prompt() const { return powershell() ? "-- $p" : "-- \"$p\""; }
  // The prompt as the value of an option.
  std::string prompt_option(std::string_view option) const {
    return powershell() ? fmt::format("\"{}=$p\"", option) : fmt::format("{}=\"$p\"", option);
  }
  std::string with_prompt(std::string line, std::string_view option) const {
    return handover ? line + " " + prompt_option(option) : line;
  }
};

std::string claude_line(const Line& l, const LaunchFacts& facts) {
  std::string flags;
  if (has_own_session(l.task)) {
    flags = (l.resume ? "--resume " : "--session-id ") + l.q(l.task.id) + " ";
  } else if (l.resume) {
    flags = "--continue ";
  }
  std::string line = "claude " + flags + "--settings " + l.q(facts.settings_path);
  return l.handover ? line + " " + l.prompt() : line;
}

std::string codex_line(const Line& l, const LaunchFacts& facts) {
  if (l.resume && l.shared) return "codex resume";
  std::string options;
  for (const std::string& value : {codex_notify_value(l.at, facts.turns_file),
                                   std::string("tui.notifications=['approval-requested']"),
                                   std::string("tui.notification_method='bel'"),
                                   std::string("tui.notification_condition='always'")}) {
    options += " -c " + l.q(value);
  }
  if (l.resume) return "codex" + options + " resume --last";
  if (l.handover) return "codex" + options + " " + l.prompt();
  return "codex" + options;
}

std::string gemini_line(const Line& l) {
  if (l.resume) return l.shared ? "gemini" : "gemini --resume latest";
  return l.with_prompt("gemini", "--prompt-interactive");
}

std::string opencode_line(const Line& l) {
  if (l.resume) return l.shared ? "opencode" : "opencode --continue";
  return l.with_prompt("opencode", "--prompt");
}

std::string copilot_line(const Line& l) {
  std::string line = "copilot";
  if (has_own_session(l.task)) {
    line = "copilot --session-id=" + l.q(l.task.id);
  } else if (l.resume) {
    line = l.shared ? "copilot --resume" : "copilot --continue";
  }
  return l.with_prompt(line, "--interactive");
}

std::string antigravity_line(const Line& l, const LaunchFacts& facts) {
  std::string base = "agy --settings " + l.q(facts.settings_path);
  if (l.resume) return l.shared ? base : base + " --continue";
  return l.with_prompt(base, "--prompt-interactive");
}

std::optional<std::string> agent_line(const Line& l, const LaunchFacts& facts) {
  switch (l.task.agent) {
    case Agent::claude: return claude_line(l, facts);
    case Agent::codex: return codex_line(l, facts);
    case Agent::gemini: return gemini_line(l);
    case Agent::opencode: return opencode_line(l);
    case Agent::copilot: return copilot_line(l);
    case Agent::antigravity: return antigravity_line(l, facts);
    case Agent::shell: break;
  }
  return std::nullopt;
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (const std::string& p : parts) {
    if (!out.empty()) out += separator;
    out += p;
  }
  return out;
}

}  // namespace

bool has_own_session(const Task& task) {
  return (task.agent == Agent::claude || task.agent == Agent::copilot) && task.own_session;
}

bool launch_resumes(const Task& task, bool started, bool session_exists) {
  return has_own_session(task) ? session_exists : started;
}

std::string toml_string(std::string_view text) {
  bool literal = true;
  for (char c : text) {
    auto b = static_cast<unsigned char>(c);
    if (c == '\'' || (b < 0x20 && c != '\t') || b == 0x7F) literal = false;
  }
  if (literal) return "'" + std::string(text) + "'";
  std::string out = "\"";
  for (char c : text) {
    auto b = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (b < 0x20 || b == 0x7F) {
          out += fmt::format("\\u{:04X}", b);
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

std::string codex_notify_value(const Location& at, const std::string& turns_file) {
  if (at.kind == LocationKind::windows) {
    return "notify=['powershell.exe','-NoProfile','-NonInteractive','-Command','if "
           "($env:KIVO_STATUS_FILE) { Set-Content -NoNewline -LiteralPath $env:KIVO_STATUS_FILE "
           "-Value done }; exit 0 #']";
  }
  // Run by sh: $0 is the turn file and $1 the end-of-turn message Codex appends.
  constexpr std::string_view script =
      "printf \"%s\" \"$1\" > \"$0.tmp\" && mv \"$0.tmp\" \"$0\"; [ -n \"$KIVO_STATUS_FILE\" ] && "
      "printf done > \"$KIVO_STATUS_FILE\"; exit 0";
  return "notify=['sh','-c'," + toml_string(script) + "," + toml_string(turns_file) + "]";
}

std::string wsl_shell_script(const std::vector<std::string>& steps) {
  constexpr std::string_view kivo_on_path = "export PATH=\"$HOME/.kivo/bin:$PATH\"";
  std::vector<std::string> all = {std::string(kivo_on_path)};
  all.insert(all.end(), steps.begin(), steps.end());
  // The shell left afterwards is a login shell too, whose profile may set PATH afresh (Debian's
  // /etc/profile does): the kivo folder goes back in front after it, then the user's
  // interactive shell starts with that environment.
  all.push_back("exec \"${SHELL:-bash}\" -lc '" + std::string(kivo_on_path) +
                "; exec \"${SHELL:-bash}\" -i'");
  return join(all, "; ");
}

Result<AgentLaunch> build_agent_launch(const Project& project, const Task& task, bool started,
                                       bool shared_folder, const LaunchFacts& facts) {
  if (task.draft) return fail("tarefa ainda não começou");
  const Location& at = project.location;
  const bool resume = launch_resumes(task, started, facts.session_exists);
  const bool handover = !resume && !task.prompt.empty() && task.agent != Agent::shell;
  const Line line{at, task, resume, shared_folder, handover};

  std::vector<std::string> steps;
  if (handover) {
    steps.emplace_back(line.powershell() ? powershell_prompt_prelude : posix_prompt_prelude);
  }
  if (task.install_deps && !resume)
    steps.insert(steps.end(), facts.install_steps.begin(), facts.install_steps.end());
  if (auto agent = agent_line(line, facts)) steps.push_back(*agent);

  AgentLaunch launch;
  launch.env = task_env(at, task);
  if (at.kind == LocationKind::windows) launch.env.emplace_back("PATH", facts.windows_path);
  if (handover) launch.env.emplace_back("KIVO_PROMPT", task.prompt);
  if (task.agent != Agent::shell && facts.status_file) {
    launch.env.emplace_back("KIVO_STATUS_FILE", *facts.status_file);
    launch.env.emplace_back("KIVO_AGENT", std::string(*agent_command_name(task.agent)));
  }
  if (facts.bus_token) launch.env.emplace_back("KIVO_BUS_TOKEN", *facts.bus_token);
  if (at.kind == LocationKind::wsl) {
    if (facts.browser) launch.env.emplace_back("BROWSER", *facts.browser);
    launch.env.push_back(task_wslenv(launch.env, facts.own_wslenv));
  }

  launch.program = facts.shell;
  switch (at.kind) {
    case LocationKind::windows:
      launch.args = {"-NoLogo", "-NoExit"};
      if (!steps.empty()) {
        launch.args.push_back("-Command");
        launch.args.push_back(join(steps, "; "));
      }
      launch.cwd = task.worktree;
      break;
    case LocationKind::wsl:
      launch.program = std::string(wsl_program);
      launch.args = {"-d",     at.distro,   "--cd", task.worktree,
                     "--exec", facts.shell, "-lic", wsl_shell_script(steps)};
      break;
    case LocationKind::local:
      launch.args = {"-lic", wsl_shell_script(steps)};
      launch.cwd = task.worktree;
      break;
  }
  return launch;
}

}  // namespace kivo::core
