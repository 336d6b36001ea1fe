// The status watcher: every 700 ms, the bus pass, then the status files and terminal activity
// turned into each task's status, column moves, task-status and task-column events, saves and
// desktop notifications.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "app.hpp"
#include "notifier.hpp"

namespace kivo::desktop {

inline constexpr std::chrono::milliseconds status_watch_period{700};
// A status file holds one word; a file larger than this is not taken.
inline constexpr std::size_t status_file_limit = 256;

// The times a pass compares activity with (monotonic) and stamps column_since with (wall clock,
// Unix seconds).
class WatcherClock {
 public:
  virtual ~WatcherClock() = default;
  virtual pty::Instant now() const = 0;
  virtual std::uint64_t unix_seconds() const = 0;
};

// steady_clock and the system clock.
const WatcherClock& system_watcher_clock();

// The trimmed word of a status file when it is one of the hooks' words ("working", "waiting",
// "done"): none when the file cannot be opened or read, is not a regular file, is larger than
// status_file_limit, or holds only white space or any other text (a tool that writes into
// $KIVO_STATUS_FILE is no hook). Never blocks on a FIFO.
std::optional<std::string> read_status_word(const std::filesystem::path& path);

// One pass of the watcher over App's maps and board; events go to `handle`.
void status_watcher_pass(App& app, AppHandle& handle, const WatcherClock& clock,
                         Notifier& notifier);

// The watcher thread's body: a pass every status_watch_period with the system clock, events
// through App's handle, until `stop` is stopped (it returns at once then, or after the pass
// that is running).
void run_status_watcher(std::stop_token stop, App& app, std::shared_ptr<Notifier> notifier);

}  // namespace kivo::desktop
