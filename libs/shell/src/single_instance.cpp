// The single-instance guard: flock on a lock file in the user's runtime folder.
#include "kivo/shell/single_instance.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fmt/format.h>

namespace kivo::shell {

namespace fs = std::filesystem;

// An XDG_RUNTIME_DIR that is unset, relative or not an existing folder is passed over without an
// error, and a per-user folder in /tmp takes its place.
Result<fs::path> user_runtime_dir() {
  if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg && xdg[0] == '/') {
    struct stat st {};
    if (::stat(xdg, &st) == 0 && S_ISDIR(st.st_mode)) return fs::path(xdg);
  }
  const uid_t uid = ::getuid();
  fs::path dir = fmt::format("/tmp/kivo-{}", uid);
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return fail(fmt::format("cannot create {}: {}", dir.string(), std::strerror(errno)));
  }
  struct stat st {};
  // mkdir tolerates a name that already exists, so what stands there is examined before use. lstat
  // does not follow a symbolic link, so a link fails the S_ISDIR test even when it points to a
  // folder.
  if (::lstat(dir.c_str(), &st) != 0) {
    return fail(fmt::format("cannot read {}: {}", dir.string(), std::strerror(errno)));
  }
  if (!S_ISDIR(st.st_mode) || st.st_uid != uid) {
    return fail(fmt::format("{} is not a private folder of this user", dir.string()));
  }
  if ((st.st_mode & 0077) != 0 && ::chmod(dir.c_str(), 0700) != 0) {
    return fail(fmt::format("cannot make {} private: {}", dir.string(), std::strerror(errno)));
  }
  return dir;
}

Result<SingleInstance> SingleInstance::acquire(std::string_view name, const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  const fs::path file = folder / (std::string(name) + ".lock");
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    return fail(fmt::format("cannot open {}: {}", file.string(), std::strerror(errno)));
  }
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    // close may overwrite errno, so the value left by flock is kept first.
    const int error = errno;
    ::close(fd);
    // A lock held elsewhere is a successful Result with fd_ at -1; other failures of flock take
    // the error path.
    if (error == EWOULDBLOCK) return SingleInstance(-1);
    return fail(fmt::format("cannot lock {}: {}", file.string(), std::strerror(error)));
  }
  return SingleInstance(fd);
}

Result<SingleInstance> SingleInstance::acquire(std::string_view name) {
  auto dir = user_runtime_dir();
  if (!dir) return std::move(dir).take_error();
  return acquire(name, *dir);
}

// Closing the descriptor gives up the lock, so one object owns it at a time: the source is set to
// -1 and its destructor then closes nothing.
SingleInstance::SingleInstance(SingleInstance&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

SingleInstance& SingleInstance::operator=(SingleInstance&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

SingleInstance::~SingleInstance() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace kivo::shell
