// The entry of the window module (kivo-window.so): the display opened, then the window made.
#include <type_traits>

#include "kivo/shell/window/window_entry.hpp"

extern "C" __attribute__((visibility("default"))) kivo::shell::Window* KIVO_WINDOW_ENTRY(
    const kivo::shell::WindowSettings* settings) {
  if (settings == nullptr || !kivo::shell::open_display()) return nullptr;
  try {
    return new kivo::shell::WindowHost(*settings);
  } catch (...) {
    // Nothing may cross the module's edge as an exception: the caller hears "no window".
    return nullptr;
  }
}

// The signature the executable looks the entry up with.
static_assert(std::is_same_v<decltype(&KIVO_WINDOW_ENTRY), kivo::shell::WindowOpen>);
