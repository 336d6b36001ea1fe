// The window module (kivo-window.so), loaded only when kivo opens its window: the executable
// links no GTK or WebKitGTK, so a run with --serve never loads them. The module's bytes are part
// of the executable (window_module_bytes.cpp), so a kivo that was copied elsewhere or replaced by
// the updater always opens the window it was built with.
#pragma once

#include <cstddef>
#include <memory>
#include <span>

#include "kivo/base/result.hpp"
#include "kivo/shell/window/window_entry.hpp"

namespace kivo::desktop {

// The module's bytes inside this executable (window_module_bytes.cpp, in builds with a window).
std::span<const std::byte> embedded_window_module();

// Loads a module from its bytes (through an anonymous memory file, never a file on disk) and
// finds this version's entry. An error in the loader's words when the bytes are not a loadable
// library or have no entry of this version. The module stays loaded for the rest of the process:
// GTK cannot be unloaded.
Result<kivo::shell::WindowOpen> load_window_module(std::span<const std::byte> bytes);

// Loads the module and opens the window from the settings. A null window when the module loaded
// but no display can be reached.
Result<std::unique_ptr<kivo::shell::Window>> open_window_module(
    std::span<const std::byte> bytes, const kivo::shell::WindowSettings& settings);

}  // namespace kivo::desktop
