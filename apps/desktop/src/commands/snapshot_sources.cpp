// The snapshot's sources: the WSL distributions from the process runner, and a stand-in for the
// link handles until the link bus lands.
#include "snapshot_sources.hpp"

#include "kivo/core/exec/shells.hpp"

namespace kivo::desktop {

std::vector<std::string> list_wsl_distros() { return core::list_wsl_distros(); }

std::map<std::string, std::string> link_handles(const std::vector<core::Task>&) {
  // The link bus plugs in here (handles derived from the task titles).
  return {};
}

}  // namespace kivo::desktop
