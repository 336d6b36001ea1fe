// open_task_terminal and open_shell: what a terminal needs on disk (the kivo command, the bus
// folder, skill files and hooks), its program line, and the session start; and the thread that
// marks a task started once its agent terminal has run for a while.
#include <chrono>
#include <cstdlib>
#include <thread>

#include "kivo/base/durations.hpp"

#include "app/process_flags.hpp"
#include "app/terminals.hpp"
#include "bus/token.hpp"
#include "command_context.hpp"
#include "kivo/core/agents/launch_line.hpp"
#include "kivo/core/agents/terminal_env.hpp"
#include "kivo/core/board/lookups.hpp"
#include "kivo/core/exec/env_lookup.hpp"
#include "kivo/core/exec/folder_target.hpp"
#include "kivo/core/exec/process.hpp"
#include "kivo/core/hooks/agent_hooks.hpp"
#include "kivo/core/hooks/bus_paths.hpp"
#include "kivo/core/hooks/cli_scripts.hpp"
#include "kivo/core/hooks/skill_file.hpp"
#include "kivo/core/tasks/paths.hpp"
#include "task_terminals.hpp"

namespace kivo::desktop {

namespace {

using core::Agent;
using core::LocationKind;

// Another task that is not a draft, of the same project and agent, in exactly the same folder.
bool shares_folder(App& app, const core::Task& task) {
  auto board = app.board.lock();
  for (const auto& other : board->tasks) {
    if (other.id != task.id && !other.draft && other.project_id == task.project_id &&
        other.agent == task.agent && other.worktree == task.worktree)
      return true;
  }
  return false;
}

// Serves the task's bus folder from now on, with a new secret for the terminal that opens; the
// token, none when the task has no bus folder.
std::optional<std::string> register_with_bus(App& app, const core::Location& at,
                                             const std::string& task_id) {
  auto bus = core::task_bus_dir(at, task_id);
  auto turns = core::task_turns_file(at, task_id);
  if (!bus || !turns) return std::nullopt;
  core::clear_stale_bus_files(at, task_id);
  std::string token = make_bus_token();
  std::lock_guard lock(app.bus.mutex);
  app.bus.value.registrations[task_id] =
      BusRegistration{bus->inside, bus->openable, turns->openable, at, token};
  return token;
}

// The skill files and the hooks that live in the agent's own configuration; every failure is
// dropped, the terminal opens without them.
void install_agent_hooks(const core::Location& at, Agent agent) {
  (void)core::write_skill_files(at);
  switch (agent) {
    case Agent::gemini: (void)core::install_gemini_hooks(at); break;
    case Agent::opencode: (void)core::install_opencode_plugin(at); break;
    case Agent::copilot: (void)core::install_copilot_hooks(at); break;
    case Agent::antigravity: (void)core::install_agy_hooks(at); break;
    default: break;  // Claude Code and Codex take theirs on the launch line
  }
}

std::shared_ptr<AppHandle> event_handle(App& app) {
  std::lock_guard lock(app.event_app.mutex);
  return app.event_app.value.lock();
}

std::uint16_t at_least_two(std::uint16_t n) { return n < 2 ? 2 : n; }

}  // namespace

Answer open_task_terminal(CommandContext& ctx) {
  App& app = ctx.app();
  const std::string task_id = ctx.args.string("taskId");
  const std::string term_id = ctx.args.string("termId");
  const std::uint16_t cols = ctx.args.u16("cols");
  const std::uint16_t rows = ctx.args.u16("rows");
  std::shared_ptr<Channel> on_data = ctx.channel("onData");
  std::shared_ptr<App> app_ptr = ctx.app_ptr;
  std::shared_ptr<AppHandle> handle = event_handle(app);
  if (!handle) return fail(std::string(runtime_stopping_text));

  auto run = [&]() -> Answer {
    core::TaskAndProject found;
    {
      auto board = app.board.lock();
      auto record = core::require_started_task(board.state(), task_id);
      if (!record) return std::move(record).take_error();
      found = std::move(*record);
    }
    const core::Task& task = found.task;
    const core::Location& at = found.project.location;
    if (at.kind == LocationKind::wsl && core::folder_gone(core::folder_target(at, task.worktree)))
      return fail("a pasta desta tarefa não existe mais (" + task.worktree +
                  "). Apague a tarefa para tirá-la da lista");
    const bool shared_folder = shares_folder(app, task);

    // Without a .kivo folder the terminal opens without the kivo command; a folder that is there
    // but cannot be prepared ends the opening.
    if (core::kivo_dir(at)) {
      if (auto installed = core::install_kivo_command(at, task.id); !installed)
        return std::move(installed).take_error();
    }
    auto bus_token = register_with_bus(app, at, task.id);

    bool hooks = false;
    {
      auto board = app.board.lock();
      hooks = board->settings.agent_hooks;
    }
    if (hooks && task.agent != Agent::shell) install_agent_hooks(at, task.agent);

    auto launch = core::agent_launch_line(found.project, task, task.started, shared_folder,
                                          claude_usage_enabled.load(), std::move(bus_token));
    if (!launch) return std::move(launch).take_error();
    std::optional<std::string> steps;
    if (task.agent != Agent::shell && !launch->args.empty()) steps = launch->args.back();

    if (auto started = start_terminal_session(handle, app_ptr, term_id, *launch, cols, rows,
                                              on_data, task.id, task.agent != Agent::claude);
        !started)
      return std::move(started).take_error();

    {
      std::lock_guard lock(app.activity.mutex);
      if (auto it = app.activity.value.find(task.id); it != app.activity.value.end()) {
        it->second.is_shell = task.agent == Agent::shell;
        it->second.is_antigravity = task.agent == Agent::antigravity;
      }
    }
    if (task.agent != Agent::shell) {
      if (auto status = core::status_file_path(at, task.id); status) {
        std::lock_guard lock(app.status_files.mutex);
        app.status_files.value[task.id] = *status;
      }
    }
    if (!task.started) start_confirmation(app_ptr, term_id, task.id, std::move(steps));
    return Json(nullptr);
  };
  return run();
}

Answer open_shell(CommandContext& ctx) {
  App& app = ctx.app();
  const std::string project_id = ctx.args.string("projectId");
  const std::optional<std::string> task_id = ctx.args.optional_string("taskId");
  const std::string term_id = ctx.args.string("termId");
  const std::uint16_t cols = ctx.args.u16("cols");
  const std::uint16_t rows = ctx.args.u16("rows");
  std::shared_ptr<Channel> on_data = ctx.channel("onData");
  std::shared_ptr<App> app_ptr = ctx.app_ptr;
  std::shared_ptr<AppHandle> handle = event_handle(app);
  if (!handle) return fail(std::string(runtime_stopping_text));

  auto run = [&]() -> Answer {
    core::Location at;
    std::string folder;
    std::optional<core::Task> task;
    {
      auto board = app.board.lock();
      const core::Project* project = core::find_project(board.state(), project_id);
      if (!project) return fail("projeto não encontrado");
      at = project->location;
      folder = at.path;
      if (task_id) {
        if (const core::Task* t = core::find_task(board.state(), *task_id)) {
          if (t->draft) return fail("tarefa ainda não começou");
          folder = t->worktree;
          task = *t;
        }
      }
    }
    if (at.kind == LocationKind::wsl) {
      if (core::folder_gone(core::folder_target(at, folder)))
        return fail("esta pasta não existe mais (" + folder + ")");
      (void)core::install_kivo_open(at);
    }

    core::EnvPairs env;
    if (task) env = core::task_env(at, *task);
    core::AgentLaunch launch;
    switch (at.kind) {
      case LocationKind::windows:
        env.emplace_back("PATH", core::fresh_path());
        launch.program = core::windows_shell();
        launch.args = {"-NoLogo"};
        launch.cwd = folder;
        break;
      case LocationKind::local: {
        const char* shell = std::getenv("SHELL");
        launch.program = shell && *shell ? shell : "bash";
        launch.args = {"-l"};
        launch.cwd = folder;
        break;
      }
      case LocationKind::wsl:
        if (auto browser = core::task_browser_env(at)) env.emplace_back("BROWSER", *browser);
        if (!env.empty()) env.push_back(core::task_wslenv(env));
        launch.program = "wsl.exe";
        launch.args = {"-d", at.distro, "--cd", folder};
        break;
    }
    launch.env = std::move(env);
    if (auto started = start_terminal_session(handle, app_ptr, term_id, launch, at_least_two(cols),
                                              at_least_two(rows), on_data, std::nullopt, false);
        !started)
      return std::move(started).take_error();
    return Json(nullptr);
  };
  return run();
}

void confirm_agent_session_thread(App& app, const std::string& terminal_id,
                                  const std::string& task_id,
                                  const std::optional<std::string>& steps) {
  pid_t pid = 0;
  {
    std::lock_guard lock(app.sessions->mutex);
    auto session = pty::find_session(*app.sessions, terminal_id);
    if (!session) return;
    pid = session->pid();
  }
  // The program replaces itself with the login shell once the agent step is over, so its last
  // argument is the script only while the agent runs. The pid is the session's own until the
  // session is reaped, and then the arguments cannot be read.
  if (steps) {
    auto args = core::process_arguments(pid);
    if (!args || args->empty() || args->back() != *steps) return;
  }
  auto board = app.board.lock();
  if (core::Task* task = core::find_task(board.state(), task_id)) task->started = true;
  (void)board.save();
}

void start_confirmation(const std::shared_ptr<App>& app, const std::string& terminal_id,
                        const std::string& task_id, std::optional<std::string> steps) {
  // The thread holds App's parts by a weak pointer: App owns the thread's owner.
  std::weak_ptr<App> weak = app;
  app->confirmations.start(durations().agent_started_after,
                           [weak, terminal_id, task_id, steps = std::move(steps)] {
                             if (auto alive = weak.lock())
                               confirm_agent_session_thread(*alive, terminal_id, task_id, steps);
                           });
}

}  // namespace kivo::desktop
