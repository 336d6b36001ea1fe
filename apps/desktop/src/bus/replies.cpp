// Reply and answer files of the bus.
#include "replies.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "kivo/base/new_file.hpp"
#include "kivo/core/hooks/config_file.hpp"
#include "typing.hpp"

namespace kivo::desktop {

std::optional<std::string> bus_host_path(const core::Location& at, std::string_view base,
                                         std::string_view rel) {
  auto host = core::host_path(core::join_openable_path(at, base, rel));
  if (!host) return std::nullopt;
  return *host;
}

// Works from the path upwards: it recurses until it meets a parent that exists, then makes the
// missing folders on the way back. With only "/a" present, "/a/b/in" leads to the calls for "/a/b"
// and "/a", and then "/a/b" and "/a/b/in" are made. A folder that already exists keeps its mode.
bool make_private_folder(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  const std::filesystem::path p(path);
  if (p.has_parent_path() && p.parent_path() != p && !make_private_folder(p.parent_path()))
    return false;
  // EEXIST is no failure because someone else may have made the name since the first lstat. The
  // second lstat then decides whether it is a real folder.
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool write_bus_file(const std::string& folder, std::string_view name, std::string_view bytes) {
  const std::string target = folder + "/" + std::string(name);
  // The temporary name lies in the same folder, so the rename stays within one file system and
  // replaces an older target in one step.
  const std::string temp = target + ".tmp";
  if (base::write_temp_file(temp, bytes, 0600, base::Flush::no) != 0) return false;
  if (std::rename(temp.c_str(), target.c_str()) != 0) {
    std::remove(temp.c_str());
    return false;
  }
  return true;
}

bool write_bus_reply(const core::Location& at, std::string_view bus_dir_windows,
                     std::string_view request_id, bool ok, std::string_view text) {
  auto folder = bus_host_path(at, bus_dir_windows, "in");
  if (!folder || !make_private_folder(*folder)) return false;
  std::string bytes = ok ? "ok\n" : "error\n";
  bytes.append(strip_typed_controls(text));
  bytes += '\n';
  return write_bus_file(*folder, std::string(request_id) + ".txt", bytes);
}

}  // namespace kivo::desktop
