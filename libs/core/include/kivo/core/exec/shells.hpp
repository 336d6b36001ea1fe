// WSL distributions, login shells inside a distribution and for local locations, and programs
// started detached.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "kivo/base/result.hpp"
#include "kivo/core/exec/process.hpp"

namespace kivo::core {

// The installed distributions as `wsl.exe -l -q` lists them, docker-desktop ones left out; an
// empty list when the listing fails.
std::vector<std::string> list_wsl_distros();
// The names in a decoded listing: lines trimmed, byte-order marks dropped, empty lines and
// lines starting with "docker-desktop" skipped.
std::vector<std::string> parse_wsl_list(std::string_view decoded);

// The user's login shell inside the distribution when it is a known POSIX shell that answers a
// login probe, else "bash". Remembered per distribution (a failed probe for a while only).
std::string login_shell(const std::string& distro);
// SHELL when its last part is sh, ksh, zsh, bash or dash and the file exists, else "bash".
std::string shell_from_env();

// Starts the command and returns at once; a thread of its own reaps it. Its outputs are
// discarded unless the command says to inherit them.
Status spawn_detached(const Command& command);

// Hands a started child to a thread of its own that reaps it when it ends.
void reap_when_done(ChildProcess child);

}  // namespace kivo::core
