// Location: where a project folder lives (a Windows path, a WSL distribution and path, or a
// local POSIX path).
#pragma once

#include <string>

namespace kivo::core {

enum class LocationKind { windows, wsl, local };

struct Location {
  LocationKind kind = LocationKind::local;
  std::string distro;  // only for wsl
  std::string path;

  static Location windows(std::string path) { return {LocationKind::windows, {}, std::move(path)}; }
  static Location wsl(std::string distro, std::string path) {
    return {LocationKind::wsl, std::move(distro), std::move(path)};
  }
  static Location local(std::string path) { return {LocationKind::local, {}, std::move(path)}; }

  // "\" for windows, "/" otherwise.
  char separator() const { return kind == LocationKind::windows ? '\\' : '/'; }

  bool operator==(const Location&) const = default;
};

// folder + separator + name, neither part otherwise changed.
inline std::string join_location_path(const Location& at, const std::string& folder,
                                      const std::string& name) {
  return folder + at.separator() + name;
}

}  // namespace kivo::core
