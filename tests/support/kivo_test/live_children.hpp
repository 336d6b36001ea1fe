// live_children: the processes that still run with this one as their parent, for tests and
// benchmarks that check what a process left behind when it ended.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace kivo::test {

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
    std::ifstream in(entry.path() / "stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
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
