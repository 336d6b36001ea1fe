// The serving process: shared state of the job queue and table, the workers, the watchdog,
// stopping jobs and shutting down.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "kivo/base/durations.hpp"
#include "kivo/helper/codec.hpp"

namespace kivo::helper {

using Clock = std::chrono::steady_clock;

inline constexpr std::size_t max_workers = 4;
inline constexpr std::size_t thread_stack = 256 * 1024;
// Between the stop signal and the kill of a job's git; also the pause before the final kill.
inline const std::chrono::milliseconds stop_grace = durations().helper_stop_grace;

struct HelperJob {
  std::uint64_t id = 0;
  std::uint64_t time_limit_ms = 0;
  HelperRequest request;
};

enum class JobState : std::uint8_t {
  running = 0,
  timed_out = static_cast<std::uint8_t>(HelperFailKind::timed_out),
  cancelled = static_cast<std::uint8_t>(HelperFailKind::cancelled),
};

struct JobEntry {
  std::optional<pid_t> group;  // the git running for the job, while it runs
  std::optional<Clock::time_point> deadline;
  JobState state = JobState::running;
};

// The SIGKILL owed to a stopped git's process group. Kept apart from the job's entry: the entry
// goes with the reply, which may be sent as soon as git itself ended, while a hook that git
// started (in the same group) and that ignores SIGTERM still runs.
struct PendingKill {
  pid_t group = 0;
  Clock::time_point at;
};

// One per serving process. Everything but the output is guarded by `lock`.
struct ServeState {
  std::mutex lock;
  std::deque<HelperJob> queue;
  std::map<std::uint64_t, JobEntry> table;
  std::vector<PendingKill> kills;  // sent by the watchdog when due, whatever became of the job
  std::size_t workers = 0;
  std::size_t idle = 0;
  std::condition_variable queue_cv;
  std::condition_variable watchdog_cv;
  // By when the watchdog looks at the table again (the end of time while it waits for a word):
  // a job's deadline wakes it only when it is due before that.
  Clock::time_point watchdog_wakes = Clock::time_point::max();
  ReplyOutput output{1};
};

// A thread the program needs could not start: says so on standard error and exits with 1.
[[noreturn]] void thread_start_failed();

// The instant `limit_ms` after `now`, saturated at the clock's end.
Clock::time_point saturating_deadline(Clock::time_point now, std::uint64_t limit_ms);

// Stops a job (the first stop wins): records the kind, SIGTERM to its git group, and a SIGKILL
// to that group owed after the grace. Called under the state lock.
void stop_job(ServeState& state, JobEntry& entry, JobState kind);
// Drops queued jobs, stops all others, kills what still runs after the grace, then exits.
[[noreturn]] void shutdown_helper(ServeState& state, int status);

// The serving loop on standard input; never returns.
[[noreturn]] void serve_main(ServeState& state);

}  // namespace kivo::helper
