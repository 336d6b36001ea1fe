// The agent catalogue: installer lines, detection, and the installer's terminal launch.
#include "kivo/core/agents/catalogue.hpp"

#include <chrono>

#include "kivo/base/durations.hpp"
#include "kivo/base/text.hpp"
#include "kivo/base/utf8.hpp"
#include "kivo/core/agents/terminal_env.hpp"
#include "kivo/core/exec/env_lookup.hpp"
#include "kivo/core/exec/folder_target.hpp"
#include "kivo/core/exec/runner.hpp"
#include "kivo/core/exec/shells.hpp"
#include "kivo/core/git/text.hpp"
#include "kivo/core/tasks/agent_kinds.hpp"

namespace kivo::core {

namespace {

std::string powershell_script(const std::string& address) { return "irm " + address + " | iex"; }

// Fetches the whole script first: a cut connection leaves a partial file that never runs, and
// only an https address (also after redirects) is fetched.
std::string shell_script(const std::string& address, std::string_view shell) {
  return "t=\"$(mktemp)\" && curl -fsSL --proto '=https' -o \"$t\" " + address + " && " +
         std::string(shell) + " \"$t\"; rm -f \"$t\"";
}

}  // namespace

std::optional<std::string> agent_install_line(Agent agent, LocationKind kind,
                                              const InstallAddresses& a) {
  const bool windows = kind == LocationKind::windows;
  switch (agent) {
    case Agent::claude:
      return windows ? powershell_script(a.claude_powershell)
                     : shell_script(a.claude_shell, "bash");
    case Agent::codex:
      return windows ? powershell_script(a.codex_powershell) : shell_script(a.codex_shell, "sh");
    case Agent::gemini: return "npm install -g @google/gemini-cli";
    case Agent::opencode:
      return windows ? std::string("npm install -g @opencode/cli")
                     : shell_script(a.opencode_shell, "bash");
    case Agent::copilot:
      return windows ? std::string("winget install GitHub.Copilot")
                     : shell_script(a.copilot_shell, "bash");
    case Agent::antigravity:
      return windows ? powershell_script(a.antigravity_powershell)
                     : shell_script(a.antigravity_shell, "bash");
    case Agent::shell: break;
  }
  return std::nullopt;
}

std::vector<Agent> agents_in_output(std::string_view output) {
  std::vector<std::string> lines;
  for (const std::string& line : output_lines(output)) lines.push_back(base::trim_text(line));
  std::vector<Agent> found;
  for (Agent agent : detection_order) {
    const auto name = agent_command_name(agent);
    for (const std::string& line : lines) {
      if (line == *name) {
        found.push_back(agent);
        break;
      }
    }
  }
  return found;
}

std::vector<Agent> available_agents(const Location& at) {
  if (at.kind == LocationKind::windows) {
    std::vector<Agent> found;
    for (Agent agent : detection_order) {
      if (find_on_path(*agent_command_name(agent))) found.push_back(agent);
    }
    return found;
  }
  Command command;
  if (at.kind == LocationKind::wsl) {
    command.program = std::string(wsl_program);
    command.args = {
        "-d", at.distro, "--exec", login_shell(at.distro), "-lic", std::string(detection_script)};
  } else {
    command.program = shell_from_env();
    command.args = {"-lic", std::string(detection_script)};
  }
  // A profile that never returns cannot hold the detection (and its command) for good.
  command.deadline = std::chrono::steady_clock::now() + durations().deadline_run;
  auto captured = run_captured(command);
  if (!captured) return {};
  return agents_in_output(base::utf8_lossy(captured->out));
}

AgentLaunch agent_install_launch(const Location& at, const std::string& line) {
  switch (at.kind) {
    case LocationKind::windows:
      return {windows_shell(),
              {"-NoLogo", "-ExecutionPolicy", "Bypass", "-Command", line},
              {{"PATH", fresh_path()}},
              windows_home()};
    case LocationKind::wsl:
      return {std::string(wsl_program),
              {"-d", at.distro, "--cd", "~", "--exec", login_shell(at.distro), "-lic", line},
              {},
              std::nullopt};
    case LocationKind::local: break;
  }
  return {shell_from_env(), {"-lic", line}, {}, local_home()};
}

}  // namespace kivo::core
