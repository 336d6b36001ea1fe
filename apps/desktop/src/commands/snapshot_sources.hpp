// What the state snapshot takes from other modules: the installed WSL distributions, the link
// handles of the tasks, and whether the process runs as an installed package.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "kivo/core/board/records.hpp"

namespace kivo::desktop {

// The WSL distributions that can hold a project; empty when WSL is absent or the listing fails.
// Runs a program: call it with no lock held, on the blocking pool.
std::vector<std::string> list_wsl_distros();

// The handle by which linked agents address each task, derived from the task titles.
std::map<std::string, std::string> link_handles(const std::vector<core::Task>& tasks);

// Never packaged here.
inline bool running_packaged() { return false; }

}  // namespace kivo::desktop
