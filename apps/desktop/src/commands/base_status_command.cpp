// The base_status command: runs the task lifecycle's worker on the blocking pool and answers
// its BaseStatus.
#include "base_status.hpp"

namespace kivo::desktop {

namespace {

Answer base_status(CommandContext& ctx) {
  std::string project_id = ctx.args.string("projectId");
  App& app = ctx.app();
  auto status = ctx.blocking([&] { return base_status_worker(app, project_id); });
  if (!status) return std::move(status).take_error();
  return core::to_json(*status);
}

}  // namespace

void register_base_status_command(CommandBodies& bodies) { bodies.add("base_status", base_status); }

}  // namespace kivo::desktop
