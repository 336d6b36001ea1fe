// Gathering what a launch line needs from files and processes: the status file, the session
// checks, the agents' settings files, the turn file and the dependency installs.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "kivo/base/utf8.hpp"
#include "kivo/core/agents/launch_line.hpp"
#include "kivo/core/agents/terminal_env.hpp"
#include "kivo/core/exec/env_lookup.hpp"
#include "kivo/core/exec/folder_target.hpp"
#include "kivo/core/exec/runner.hpp"
#include "kivo/core/exec/shells.hpp"
#include "kivo/core/hooks/agent_hooks.hpp"
#include "kivo/core/hooks/bus_paths.hpp"
#include "kivo/core/hooks/claude_task.hpp"
#include "kivo/core/hooks/config_file.hpp"
#include "kivo/core/hooks/kivo_folder.hpp"
#include "kivo/core/tasks/paths.hpp"

namespace kivo::core {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view agy_settings = "{\"notifications\": true}\n";

// The names in a folder of this machine; empty when it cannot be listed.
std::vector<std::string> entries_of(const std::string& openable) {
  std::vector<std::string> names;
  auto host = host_path(openable);
  if (!host) return names;
  std::error_code ec;
  for (fs::directory_iterator it(*host, ec), end; !ec && it != end; it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  return names;
}

// Prepares the task's status file (its folder made, an old word deleted); answers its path as
// the agent sees it, none when that is not possible.
std::optional<std::string> prepare_status_file(const Location& at, const std::string& task_id) {
  auto dir = kivo_dir(at);
  if (!dir || !make_kivo_folders(dir->openable, "status")) return std::nullopt;
  remove_kivo_file(dir->openable, "status/" + task_id);
  return join_location_path(at, join_location_path(at, dir->inside, "status"), task_id);
}

// Writes "agy-settings.json" in the .kivo folder unless it already holds exactly its text;
// answers its path as the agent sees it.
Result<std::string> prepare_agy_settings(const Location& at) {
  auto dir = kivo_dir(at);
  if (!dir) return std::move(dir).take_error();
  if (read_kivo_file(dir->openable, "agy-settings.json") != agy_settings) {
    if (auto written = write_kivo_file(dir->openable, "agy-settings.json", agy_settings); !written)
      return std::move(written).take_error();
  }
  return join_location_path(at, dir->inside, "agy-settings.json");
}

std::vector<std::string> install_steps(const Location& at, const Task& task) {
  std::vector<std::string> steps;
  if (!task.repos.empty() && !task.in_project) {
    for (const SubRepo& repo : task.repos) {
      if (auto step = dependency_install_step(at, task, repo.dir)) steps.push_back(*step);
    }
  } else if (auto command = install_command(at, task.worktree)) {
    steps.push_back(*command);
  }
  return steps;
}

}  // namespace

bool file_in_folder_exists(const Location& at, const std::string& folder, const std::string& name) {
  auto host = host_path(join_openable_path(at, openable_path(at, folder), name));
  struct stat st {};
  return host && ::lstat(host->c_str(), &st) == 0;
}

std::optional<std::string> install_command(const Location& at, const std::string& folder) {
  auto has = [&](const char* name) { return file_in_folder_exists(at, folder, name); };
  if (!has("package.json")) return std::nullopt;
  if (has("pnpm-lock.yaml")) return "pnpm install";
  if (has("yarn.lock")) return "yarn install";
  if (has("bun.lockb") || has("bun.lock")) return "bun install";
  return "npm install";
}

std::optional<std::string> dependency_install_step(const Location& at, const Task& task,
                                                   const std::string& dir) {
  auto command = install_command(at, join_location_path(at, task.worktree, dir));
  if (!command) return std::nullopt;
  // The folder is entered as a path, also when its name begins with "-".
  const std::string folder = sh_quote(at, dir);
  if (at.kind == LocationKind::windows)
    return "Push-Location -LiteralPath " + folder + "; " + *command + "; Pop-Location";
  return "(cd -- " + folder + " && " + *command + ")";
}

bool claude_session_exists(const Location& at, const std::string& task_id) {
  if (at.kind == LocationKind::wsl) {
    return run_wsl_script(at.distro, "ls \"$HOME\"/.claude/projects/*/\"$1\".jsonl >/dev/null 2>&1",
                          {task_id})
        .ok();
  }
  auto home = agent_home_path(at);
  if (!home) return false;
  const std::string projects = join_openable_path(at, *home, ".claude/projects");
  for (const std::string& entry : entries_of(projects)) {
    auto file = host_path(join_openable_path(at, projects, entry + "/" + task_id + ".jsonl"));
    struct stat st {};
    if (file && ::stat(file->c_str(), &st) == 0 && S_ISREG(st.st_mode)) return true;
  }
  return false;
}

bool copilot_session_exists(const Location& at, const std::string& task_id) {
  if (at.kind == LocationKind::wsl) {
    return run_wsl_script(at.distro,
                          "for f in \"${COPILOT_HOME:-$HOME/.copilot}\"/session-state/\"$1\"*; do "
                          "[ -e \"$f\" ] && exit 0; done; exit 1",
                          {task_id})
        .ok();
  }
  auto folder = copilot_home(at);
  if (!folder) return false;
  for (const std::string& entry : entries_of(join_openable_path(at, *folder, "session-state"))) {
    if (base::utf8_lossy(entry).starts_with(task_id)) return true;
  }
  return false;
}

Result<AgentLaunch> agent_launch_line(const Project& project, const Task& task, bool started,
                                      bool shared_folder, bool claude_usage,
                                      std::optional<std::string> bus_token) {
  if (task.draft) return fail("tarefa ainda não começou");
  const Location& at = project.location;
  LaunchFacts facts;
  facts.bus_token = std::move(bus_token);
  if (task.agent != Agent::shell) facts.status_file = prepare_status_file(at, task.id);
  if (has_own_session(task)) {
    facts.session_exists = task.agent == Agent::claude ? claude_session_exists(at, task.id)
                                                       : copilot_session_exists(at, task.id);
  }
  const bool resume = launch_resumes(task, started, facts.session_exists);

  if (task.agent == Agent::claude) {
    auto settings = prepare_claude_task(at, task.id, claude_usage);
    if (!settings) return std::move(settings).take_error();
    facts.settings_path = *settings;
  } else if (task.agent == Agent::antigravity) {
    auto settings = prepare_agy_settings(at);
    if (!settings) return std::move(settings).take_error();
    facts.settings_path = *settings;
  } else if (task.agent == Agent::codex && at.kind != LocationKind::windows) {
    auto turns = task_turns_file(at, task.id);
    if (!turns) return std::move(turns).take_error();
    facts.turns_file = turns->inside;
  }
  if (task.install_deps && !resume) facts.install_steps = install_steps(at, task);

  switch (at.kind) {
    case LocationKind::windows: {
      auto dir = kivo_dir(at);
      if (!dir) return std::move(dir).take_error();
      facts.windows_path = dir->openable + "\\bin;" + fresh_path();
      facts.shell = windows_shell();
      break;
    }
    case LocationKind::wsl:
      facts.browser = task_browser_env(at);
      facts.own_wslenv = own_env("WSLENV");
      facts.shell = login_shell(at.distro);
      break;
    case LocationKind::local: facts.shell = shell_from_env(); break;
  }
  return build_agent_launch(project, task, started, shared_folder, facts);
}

}  // namespace kivo::core
