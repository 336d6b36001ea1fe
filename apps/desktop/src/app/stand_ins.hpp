// What start-up and shutdown ask of modules that land later: the git helpers and the status
// watcher. Empty stand-ins until then.
#pragma once

#include <memory>

#include "app_handle.hpp"

namespace kivo::desktop {

// Stops every running git helper (none run yet).
inline void stop_all_helpers() {}

// The status watcher's thread body; its loop comes with the watcher.
inline void status_watcher_loop(std::shared_ptr<AppHandle> /*app*/) {}

}  // namespace kivo::desktop
