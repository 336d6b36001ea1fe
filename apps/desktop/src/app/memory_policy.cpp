// The allocator settings of the back end: two arenas, and free pages handed back after a load.
#include "memory_policy.hpp"

#include <malloc.h>

namespace kivo::desktop {

namespace {
constexpr int arena_count = 2;
}  // namespace

void limit_allocator_arenas() { ::mallopt(M_ARENA_MAX, arena_count); }

void release_free_memory() { ::malloc_trim(0); }

}  // namespace kivo::desktop
