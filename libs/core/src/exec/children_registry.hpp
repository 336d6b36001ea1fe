// The registry behind end_all_children, for start_process and the reaping of its children.
#pragma once

#include <sys/types.h>

namespace kivo::core {

// Registers a started child; false once the exit has begun (the caller kills it then).
bool register_child(pid_t pid);
// The child was reaped (or is no longer known to be ours): it leaves the registry.
void forget_child(pid_t pid);

}  // namespace kivo::core
