// How the back end keeps the memory of its heavy calls (a snapshot of thousands of tasks, a diff
// of thousands of files) from staying resident once they are answered.
#pragma once

namespace kivo::desktop {

// Caps the allocator's arenas at two, before any thread starts: with an arena per thread, the
// memory a call freed stays pinned in the arena of the thread that ran it.
void limit_allocator_arenas();

// Hands the allocator's free pages back to the system; called once a load is over.
void release_free_memory();

}  // namespace kivo::desktop
