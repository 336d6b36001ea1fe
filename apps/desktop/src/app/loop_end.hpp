// How the event loop ends: an exit signal, or a restart the updater asked for once it has
// replaced the executable.
#pragma once

#include <signal.h>

#include <filesystem>
#include <optional>

namespace kivo::desktop {

// The signals the loop waits for: the exit signals SIGINT, SIGTERM and SIGHUP, and SIGUSR1,
// with which a restart request wakes the loop. Block them in every thread before waiting.
sigset_t loop_signals();

// Registers the updater's restart handler: it remembers the program to start again and wakes
// the loop. The handler returns at once; the restart happens after the shutdown.
void install_restart_handler();

// Waits for the end of the loop. Answers the program to start again when a restart was asked,
// none for an exit signal. A SIGUSR1 without a restart request is ignored.
std::optional<std::filesystem::path> wait_for_loop_end(const sigset_t& signals);

}  // namespace kivo::desktop
