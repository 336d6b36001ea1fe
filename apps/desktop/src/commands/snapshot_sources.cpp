// Stand-ins for the snapshot's sources until their modules land.
#include "snapshot_sources.hpp"

namespace kivo::desktop {

std::vector<std::string> list_wsl_distros() {
  // The WSL bridge plugs in here (the process runner's distribution list).
  return {};
}

std::map<std::string, std::string> link_handles(const std::vector<core::Task>&) {
  // The link bus plugs in here (handles derived from the task titles).
  return {};
}

}  // namespace kivo::desktop
