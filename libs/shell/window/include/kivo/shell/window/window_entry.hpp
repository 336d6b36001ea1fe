// The window module's file and entry: a shared library beside the executable, so that GTK and
// WebKitGTK are loaded only by a process that opens its window. The executable finds the entry
// with dlsym. Its name carries the version both were built as (KIVO_WINDOW_ABI, "0_8_6"): a
// module left from another version (the updater replaces the executable only) has no entry of
// this one and is refused instead of being called with another layout of the settings.
#pragma once

#include "kivo/shell/window/window_host.hpp"

#ifndef KIVO_WINDOW_ABI
#error "KIVO_WINDOW_ABI (the version, dots as underscores) is set by the build"
#endif

#define KIVO_WINDOW_PASTE_(a, b) a##b
#define KIVO_WINDOW_PASTE(a, b) KIVO_WINDOW_PASTE_(a, b)
#define KIVO_WINDOW_TEXT_(a) #a
#define KIVO_WINDOW_TEXT(a) KIVO_WINDOW_TEXT_(a)
#define KIVO_WINDOW_ENTRY KIVO_WINDOW_PASTE(kivo_window_open_, KIVO_WINDOW_ABI)

namespace kivo::shell {

inline constexpr const char* window_module_file = "kivo-window.so";
inline constexpr const char* window_module_entry = KIVO_WINDOW_TEXT(KIVO_WINDOW_ENTRY);

// The type of the entry: opens the display (open_display) and makes the window from the
// settings; null when no display can be reached. On the main thread, once.
using WindowOpen = Window* (*)(const WindowSettings* settings);

}  // namespace kivo::shell

extern "C" kivo::shell::Window* KIVO_WINDOW_ENTRY(const kivo::shell::WindowSettings* settings);
