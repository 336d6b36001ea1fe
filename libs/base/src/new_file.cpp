// New files written whole: created exclusively, never through a link.
#include "kivo/base/new_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace kivo::base {

int write_new_file(const std::filesystem::path& path, std::string_view bytes, mode_t mode,
                   Flush flush, ModeBits bits, Written* written) {
  return write_new_file_at(AT_FDCWD, path.c_str(), bytes, mode, flush, bits, written);
}

int write_new_file_at(int folder, const char* name, std::string_view bytes, mode_t mode,
                      Flush flush, ModeBits bits, Written* written) {
  const int fd = ::openat(folder, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return errno;
  int error = 0;
  if (bits == ModeBits::exact && ::fchmod(fd, mode) != 0) error = errno;
  while (!bytes.empty() && error == 0) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      error = n < 0 ? errno : EIO;
    }
  }
  if (error == 0 && flush == Flush::yes && ::fsync(fd) != 0) error = errno;
  if (error == 0 && written != nullptr && ::fstat(fd, &written->st) != 0) error = errno;
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error != 0) ::unlinkat(folder, name, 0);
  return error;
}

int write_temp_file(const std::filesystem::path& path, std::string_view bytes, mode_t mode,
                    Flush flush, ModeBits bits, Written* written) {
  // The name is normally free: the leftover is looked for only when the create meets one. A
  // folder of that name stays, and the second create reports it.
  const int error = write_new_file(path, bytes, mode, flush, bits, written);
  if (error != EEXIST) return error;
  (void)::unlink(path.c_str());
  return write_new_file(path, bytes, mode, flush, bits, written);
}

}  // namespace kivo::base
