// What start-up asks of modules that land later: the status watcher. An empty stand-in until
// then.
#pragma once

#include <memory>

#include "app_handle.hpp"

namespace kivo::desktop {

// The status watcher's thread body; its loop comes with the watcher.
inline void status_watcher_loop(std::shared_ptr<AppHandle> /*app*/) {}

}  // namespace kivo::desktop
