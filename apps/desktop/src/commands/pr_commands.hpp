// Registration of the pull-request command bodies (task_pr, task_pr_status).
#pragma once

#include "command_context.hpp"

namespace kivo::desktop {

void register_pr_commands(CommandBodies& bodies);

}  // namespace kivo::desktop
