// Registration of the update command bodies (update_check, update_install).
#pragma once

#include "command_context.hpp"

namespace kivo::desktop {

void register_update_commands(CommandBodies& bodies);

}  // namespace kivo::desktop
