// What the state snapshot takes from other modules: the installed WSL distributions and whether
// the process runs as an installed package. (The link handles come from App::handles_cache.)
#pragma once

#include <string>
#include <vector>

namespace kivo::desktop {

// The WSL distributions that can hold a project; empty when WSL is absent or the listing fails.
// Runs a program: call it with no lock held, on the blocking pool.
std::vector<std::string> list_wsl_distros();

// Never packaged here.
inline bool running_packaged() { return false; }

}  // namespace kivo::desktop
