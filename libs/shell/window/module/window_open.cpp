// The entry of the window module (kivo-window.so): the display opened, then the window made.
#include "kivo/shell/window/window_host.hpp"

extern "C" __attribute__((visibility("default"))) kivo::shell::Window* kivo_window_open(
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
static_assert(std::is_same_v<decltype(&kivo_window_open), kivo::shell::WindowOpen>);
