// Pasted images: the extension, the file name, the pruning of old images and the store.
#include "paste_images.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include <fmt/format.h>

#include "kivo/base/new_file.hpp"
#include "kivo/base/posix_io.hpp"
#include "kivo/core/exec/folder_target.hpp"
#include "kivo/core/hooks/kivo_folder.hpp"

namespace kivo::desktop {

namespace {

// Tries of a name with a suffix before the last EEXIST is reported.
constexpr int max_name_attempts = 1000;

WallClock::time_point written_at(const struct stat& st) {
  const auto since =
      std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec);
  return WallClock::time_point(std::chrono::duration_cast<WallClock::duration>(since));
}

}  // namespace

std::string pasted_image_extension(const std::optional<std::string>& header) {
  static constexpr std::array<std::string_view, 6> accepted = {"png", "jpg",  "gif",
                                                               "bmp", "jpeg", "webp"};
  if (header) {
    for (std::string_view ext : accepted)
      if (*header == ext) return std::string(ext);
  }
  return "png";
}

std::string pasted_image_name(WallClock::time_point now, std::string_view ext, int attempt) {
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  const long long stamp = ms < 0 ? 0 : static_cast<long long>(ms);
  if (attempt <= 1) return fmt::format("image-{}.{}", stamp, ext);
  return fmt::format("image-{}-{}.{}", stamp, attempt, ext);
}

void prune_pasted_images(int folder, WallClock::time_point now) {
  // The listing reads its own descriptor of the same folder.
  const int listing = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return;
  DIR* dir = ::fdopendir(listing);
  if (dir == nullptr) {
    ::close(listing);
    return;
  }
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    if (::fstatat(folder, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    // Removed as a file: a folder refuses it and stays, a link goes without its target.
    if (now - written_at(st) > pasted_image_lifetime) (void)::unlinkat(folder, entry->d_name, 0);
  }
  ::closedir(dir);
}

Result<std::string> store_pasted_image(const core::Location& at, std::string_view ext,
                                       std::string_view bytes, WallClock::time_point now) {
  auto kivo = core::kivo_dir(at);
  if (!kivo) return std::move(kivo).take_error();
  // Agents write under .kivo too: the folder is held open and everything below is done
  // relative to it, so that a link put in its place is never followed.
  auto folder = core::open_kivo_folder(kivo->openable, "paste");
  if (!folder) return std::move(folder).take_error();

  prune_pasted_images(folder->get(), now);

  // A name already taken (two pastes in one millisecond, or anything planted under it) is never
  // written through: the next suffix is tried.
  int error = EEXIST;
  std::string name;
  for (int attempt = 1; attempt <= max_name_attempts && error == EEXIST; ++attempt) {
    name = pasted_image_name(now, ext, attempt);
    error = base::write_new_file_at(folder->get(), name.c_str(), bytes, 0600, base::Flush::no);
  }
  if (error != 0) return fail(std::string(image_save_failed_text) + base::system_error_text(error));
  return core::join_location_path(at, core::join_location_path(at, kivo->inside, "paste"), name);
}

}  // namespace kivo::desktop
