// The snapshot's sources: the WSL distributions from the process runner.
#include "snapshot_sources.hpp"

#include "kivo/core/exec/shells.hpp"

namespace kivo::desktop {

std::vector<std::string> list_wsl_distros() { return core::list_wsl_distros(); }

}  // namespace kivo::desktop
