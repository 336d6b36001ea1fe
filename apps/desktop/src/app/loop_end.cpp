// The end of the event loop: the exit signals and the restart request of the updater.
#include "loop_end.hpp"

#include <unistd.h>

#include <mutex>

#include "kivo/shell/updater/install.hpp"

namespace kivo::desktop {

namespace {

std::mutex restart_lock;
std::optional<std::filesystem::path> restart_program;

std::optional<std::filesystem::path> requested_restart() {
  std::lock_guard lock(restart_lock);
  return restart_program;
}

}  // namespace

sigset_t loop_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  sigaddset(&set, SIGUSR1);
  return set;
}

void install_restart_handler() {
  shell::set_restart_handler([](const std::filesystem::path& program) {
    {
      std::lock_guard lock(restart_lock);
      restart_program = program;
    }
    ::kill(::getpid(), SIGUSR1);
  });
}

std::optional<std::filesystem::path> wait_for_loop_end(const sigset_t& signals) {
  for (;;) {
    int signal_number = 0;
    if (sigwait(&signals, &signal_number) != 0) continue;
    if (signal_number != SIGUSR1) return std::nullopt;
    if (auto program = requested_restart()) return program;
  }
}

}  // namespace kivo::desktop
