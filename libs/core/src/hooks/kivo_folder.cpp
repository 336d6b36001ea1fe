// Folders and files under the .kivo folder, each folder opened relative to the one above it and
// never through a link.
#include "kivo/core/hooks/kivo_folder.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <vector>

#include <fmt/format.h>

#include "kivo/base/posix_io.hpp"
#include "kivo/core/exec/process.hpp"
#include "kivo/core/hooks/config_file.hpp"

namespace kivo::core {

namespace {

constexpr int folder_flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// How deep a folder planted under a cleared one is followed down; what lies deeper stays.
constexpr int max_clear_depth = 32;

std::vector<std::string> parts_of(std::string_view rel) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= rel.size()) {
    std::size_t end = rel.find('/', start);
    if (end == std::string_view::npos) end = rel.size();
    if (end > start) parts.emplace_back(rel.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

Error system_failure(std::string_view what, int code) {
  return fail(fmt::format("{}: {}", what, base::system_error_text(code)));
}

// The folder `name` in `parent`, made when missing; a link or a file under that name is removed
// (the link itself) and the folder made afresh.
Result<UniqueFd> enter_folder(int parent, const std::string& name, bool owner_only,
                              const std::string& shown) {
  const mode_t mode = owner_only ? 0700 : 0777;
  for (int attempt = 0; attempt < 3; ++attempt) {
    int fd = ::openat(parent, name.c_str(), folder_flags);
    if (fd >= 0) {
      UniqueFd folder(fd);
      if (owner_only) {
        struct stat st {};
        if (::fstat(fd, &st) != 0) return system_failure(shown, errno);
        if ((st.st_mode & 07777) != 0700 && ::fchmod(fd, 0700) != 0)
          return system_failure(shown, errno);
      }
      return folder;
    }
    const int error = errno;
    if (error == ELOOP || error == ENOTDIR) {
      // A link (O_NOFOLLOW refuses it) or something that is not a folder.
      if (::unlinkat(parent, name.c_str(), 0) != 0 && errno != ENOENT)
        return system_failure(shown, errno);
    } else if (error != ENOENT) {
      return system_failure(shown, error);
    }
    if (::mkdirat(parent, name.c_str(), mode) != 0 && errno != EEXIST)
      return system_failure(shown, errno);
  }
  return fail(shown + ": could not be made a folder");
}

// The folder of the first `count` parts, walked down from the .kivo folder.
Result<UniqueFd> walk(std::string_view kivo, const std::vector<std::string>& parts,
                      std::size_t count) {
  auto root = host_path(kivo);
  if (!root) return std::move(root).take_error();
  int fd = ::open(root->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) {
    // The .kivo folder of a distribution is made on first use (private, in its home).
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(*root).parent_path(), ec);
    if (::mkdir(root->c_str(), 0700) != 0 && errno != EEXIST)
      return system_failure(std::string(kivo), errno);
    fd = ::open(root->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  }
  if (fd < 0) return system_failure(std::string(kivo), errno);
  UniqueFd folder(fd);
  const bool owner_only = !parts.empty() && (parts.front() == "bus" || parts.front() == "paste");
  std::string shown(kivo);
  for (std::size_t i = 0; i < count; ++i) {
    shown += '/';
    shown += parts[i];
    auto next = enter_folder(folder.get(), parts[i], owner_only, shown);
    if (!next) return next;
    folder = std::move(*next);
  }
  return folder;
}

struct FileAt {
  UniqueFd folder;
  std::string name;
};

Result<FileAt> file_at(std::string_view kivo, std::string_view rel) {
  std::vector<std::string> parts = parts_of(rel);
  if (parts.empty()) return fail(fmt::format("{}: no file name", rel));
  auto folder = walk(kivo, parts, parts.size() - 1);
  if (!folder) return std::move(folder).take_error();
  return FileAt{std::move(*folder), parts.back()};
}

// Removes every entry of the open folder `fd`; a folder among them is emptied the same way
// (down to max_clear_depth), then removed.
void empty_folder(int fd, int depth) {
  int listing = ::openat(fd, ".", folder_flags);
  if (listing < 0) return;
  DIR* dir = ::fdopendir(listing);
  if (!dir) {
    ::close(listing);
    return;
  }
  std::vector<std::string> names;
  while (dirent* entry = ::readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(dir);
  for (const std::string& name : names) {
    if (::unlinkat(fd, name.c_str(), 0) == 0 || (errno != EISDIR && errno != EPERM)) continue;
    if (depth >= max_clear_depth) continue;
    int inner = ::openat(fd, name.c_str(), folder_flags);
    if (inner < 0) continue;
    empty_folder(inner, depth + 1);
    ::close(inner);
    (void)::unlinkat(fd, name.c_str(), AT_REMOVEDIR);
  }
}

}  // namespace

Status make_kivo_folders(std::string_view kivo, std::string_view rel) {
  std::vector<std::string> parts = parts_of(rel);
  auto folder = walk(kivo, parts, parts.size());
  if (!folder) return std::move(folder).take_error();
  return {};
}

Result<UniqueFd> open_kivo_folder(std::string_view kivo, std::string_view rel) {
  std::vector<std::string> parts = parts_of(rel);
  return walk(kivo, parts, parts.size());
}

Status write_kivo_file(std::string_view kivo, std::string_view rel, std::string_view bytes,
                       FileMode mode) {
  auto at = file_at(kivo, rel);
  if (!at) return std::move(at).take_error();
  const int folder = at->folder.get();
  const std::string shown = fmt::format("{}/{}", kivo, rel);
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const std::string temp = fmt::format(".{}.kivo-{}-{}.tmp", at->name, ::getpid(), now.tv_nsec);
  (void)::unlinkat(folder, temp.c_str(), 0);  // a leftover of an earlier run with the same name
  int fd =
      ::openat(folder, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return system_failure(shown, errno);
  UniqueFd file(fd);
  auto undo = [&](Error error) -> Status {
    file.reset();
    (void)::unlinkat(folder, temp.c_str(), 0);
    return error;
  };
  if (auto written = base::write_all(fd, bytes); !written)
    return undo(fail(shown + ": " + written.error()));
  if (mode == FileMode::executable) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return undo(system_failure(shown, errno));
    const mode_t wanted = (st.st_mode | ((st.st_mode & 0444) >> 2)) & 07777;
    if (::fchmod(fd, wanted) != 0) return undo(system_failure(shown, errno));
  }
  if (::fsync(fd) != 0) return undo(system_failure(shown, errno));
  file.reset();
  if (::renameat(folder, temp.c_str(), folder, at->name.c_str()) != 0)
    return undo(system_failure(shown, errno));
  (void)::fsync(folder);
  return {};
}

std::optional<std::string> read_kivo_file(std::string_view kivo, std::string_view rel) {
  auto at = file_at(kivo, rel);
  if (!at) return std::nullopt;
  int fd = ::openat(at->folder.get(), at->name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  UniqueFd file(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  std::string bytes;
  char buf[65536];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) return bytes;
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    bytes.append(buf, static_cast<std::size_t>(n));
  }
}

void remove_kivo_file(std::string_view kivo, std::string_view rel) {
  auto at = file_at(kivo, rel);
  if (at) (void)::unlinkat(at->folder.get(), at->name.c_str(), 0);
}

void empty_kivo_folder(std::string_view kivo, std::string_view rel) {
  std::vector<std::string> parts = parts_of(rel);
  auto folder = walk(kivo, parts, parts.size());
  if (folder) empty_folder(folder->get(), 0);
}

}  // namespace kivo::core
