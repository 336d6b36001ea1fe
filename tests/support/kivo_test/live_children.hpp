// live_children: the processes that still run with this one as their parent, for tests and
// benchmarks that check what a process left behind when it ended.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace kivo::test {

// A file of /proc, read with the system's own calls: a process that ends between the open and
// the read fails the read (ESRCH), which the stream library would throw as an exception. Empty
// when it cannot be read.
inline std::string read_proc_file(const std::filesystem::path& path) {
  std::string out;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  ::close(fd);
  return out;
}

// The processes whose parent is this one and that still run, each as "<pid> (<name>)"; zombies
// are reaped on the way. With this process as the subreaper (PR_SET_CHILD_SUBREAPER), they
// include everything its children started and left behind.
inline std::vector<std::string> live_children() {
  while (::waitpid(-1, nullptr, WNOHANG) > 0) {
  }
  std::vector<std::string> found;
  const std::string me = std::to_string(::getpid());
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename();
    if (pid.empty() || !std::isdigit(static_cast<unsigned char>(pid[0]))) continue;
    const std::string stat = read_proc_file(entry.path() / "stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    std::string state, ppid;
    rest >> state >> ppid;
    if (ppid == me && state != "Z") found.push_back(stat.substr(0, close + 1));
  }
  return found;
}

}  // namespace kivo::test
