// The environment of a kivo run with a window in the tests: its display (none unsets it), and its
// data, home, runtime and desktop folders under `root`, with GTK's desktop services left out.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace kivo::window_test {

inline std::map<std::string, std::optional<std::string>> window_env(
    const std::filesystem::path& root, std::optional<std::string> display) {
  return {
      {"DISPLAY", std::move(display)},
      {"WAYLAND_DISPLAY", std::nullopt},
      {"KIVO_DATA_DIR", (root / "data").string()},
      {"HOME", (root / "home").string()},
      {"XDG_RUNTIME_DIR", (root / "runtime").string()},
      {"XDG_DATA_HOME", (root / "xdg-data").string()},
      {"NO_AT_BRIDGE", "1"},
      {"GSETTINGS_BACKEND", "memory"},
      {"GIO_USE_VFS", "local"},
      {"DBUS_SESSION_BUS_ADDRESS", "disabled:"},
  };
}

}  // namespace kivo::window_test
