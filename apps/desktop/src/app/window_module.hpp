// The window module (kivo-window.so beside the executable), loaded only when kivo opens its
// window: the executable links no GTK or WebKitGTK, so a run with --serve never loads them.
#pragma once

#include <filesystem>
#include <memory>

#include "kivo/base/result.hpp"
#include "kivo/shell/window/window_entry.hpp"

namespace kivo::desktop {

// The module's file: beside the running executable (/proc/self/exe).
std::filesystem::path window_module_path();

// Loads the module and opens the window from the settings. A null window when the module loaded
// but no display can be reached; an error naming the module and the loader's reason when it is
// missing or cannot be loaded. The module stays loaded for the rest of the process (GTK cannot
// be unloaded).
Result<std::unique_ptr<kivo::shell::Window>> open_window_module(
    const std::filesystem::path& module, const kivo::shell::WindowSettings& settings);

}  // namespace kivo::desktop
