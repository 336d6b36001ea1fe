// The children Kivo starts that end with it. Each is registered from its start until it is
// reaped, the leader of a process group of its own, so that the exit ends them all at once,
// whatever they started and whatever signal they ignore.
#pragma once

namespace kivo::core {

// The exit: SIGKILL to the process group of every registered child, and from now on every start
// of such a child is refused with closing_text (a child started meanwhile is killed as it
// registers). For good; idempotent; from any thread. The children's owners still reap them.
void end_all_children();

// Whether end_all_children ran.
bool children_ending();

}  // namespace kivo::core
