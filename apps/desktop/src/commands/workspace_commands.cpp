// Workspace commands: whether a local port answers, the ports in use, opening a task's folder in
// VS Code or the file manager, and storing a pasted image.
#include "table/command_entry.hpp"
#include "topics.hpp"

#ifndef KIVO_COMMAND_ENTRIES_ONLY
#include "command_context.hpp"
#include "commands/paste_images.hpp"
#include "commands/port_probes.hpp"
#include "commands/workspace_open.hpp"
#include "kivo/core/board/lookups.hpp"
#endif

namespace kivo::desktop {

namespace {

#ifndef KIVO_COMMAND_ENTRIES_ONLY

// The started task and its project, copied under the board lock.
Result<core::TaskAndProject> started(CommandContext& ctx) {
  auto board = ctx.app().board.lock();
  return core::require_started_task(board.state(), ctx.args.string("taskId"));
}

Answer open_folder(CommandContext& ctx) {
  auto found = started(ctx);
  if (!found) return std::move(found).take_error();
  if (auto opened = open_task_folder(found->project, found->task); !opened) {
    return std::move(opened).take_error();
  }
  return Json(nullptr);
}

Answer port_open(CommandContext& ctx) { return Json(port_open_check(ctx.args.u16("port"))); }

Answer listening_ports(CommandContext& ctx) {
  std::vector<std::string> distros;
  {
    auto board = ctx.app().board.lock();
    distros = core::project_distros(board.state());
  }
  return Json(listening_ports_worker(distros, ctx.app().port_scans.get_token()));
}

// The checks of the body come before the project is looked up: an oversized image for a
// missing project reports its size.
Answer paste_image(CommandContext& ctx) {
  if (!ctx.call.raw) return fail(std::string(image_invalid_text));
  const std::string& bytes = ctx.call.body;
  if (bytes.empty() || bytes.size() > max_pasted_image_bytes)
    return fail(std::string(image_size_text));
  const std::string ext = pasted_image_extension(visible_header(ctx.call, "x-ext"));
  const std::string project_id = visible_header(ctx.call, "x-project").value_or("");
  core::Location at;
  {
    auto board = ctx.app().board.lock();
    const core::Project* project = core::find_project(board.state(), project_id);
    if (!project) return fail(std::string(core::project_not_found_text));
    at = project->location;
  }
  auto path = store_pasted_image(at, ext, bytes, WallClock::now());
  if (!path) return std::move(path).take_error();
  return Json(*path);
}

Answer open_vscode(CommandContext& ctx) {
  auto found = started(ctx);
  if (!found) return std::move(found).take_error();
  if (auto opened = open_task_in_vscode(found->project, found->task); !opened) {
    return std::move(opened).take_error();
  }
  return Json(nullptr);
}
#endif

using K = ArgKind;

constexpr CommandEntry entries[] = {
    // At most two connects of durations().port_connect_limit each.
    {.name = "port_open",
     .runs = Runs::blocking,
     .args = {{"port", K::u16}},
     .body = KIVO_BODY(port_open)},
    // Reads /proc and runs ss in every distribution of the board.
    {.name = "listening_ports", .runs = Runs::blocking, .body = KIVO_BODY(listening_ports)},
    // Waits for the editor's launcher to hand over.
    {.name = "open_vscode",
     .runs = Runs::blocking,
     .args = {{"taskId", K::string}},
     .body = KIVO_BODY(open_vscode)},
    {.name = "open_folder",
     .runs = Runs::blocking,
     .args = {{"taskId", K::string}},
     .body = KIVO_BODY(open_folder)},
    // The image as the raw body, its extension and project in the headers x-ext and x-project.
    {.name = "paste_image",
     .runs = Runs::blocking,
     .input = Input::raw,
     .body = KIVO_BODY(paste_image)},
};

}  // namespace

std::span<const CommandEntry> workspace_commands() { return entries; }

}  // namespace kivo::desktop
