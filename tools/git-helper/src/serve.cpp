// The serving loop, the workers and the watchdog of kivo-git-helper.
#include "serve.hpp"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <thread>

#include "operations.hpp"

namespace kivo::helper {

namespace {

// Starts a detached thread with the given stack; a thread that cannot start is fatal.
void spawn_thread(void* (*body)(void*), void* arg, std::size_t stack) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, stack);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, body, arg);
  pthread_attr_destroy(&attr);
  if (rc != 0) thread_start_failed();
}

void signal_group(const JobEntry& entry, int sig) {
  if (entry.group) ::kill(-*entry.group, sig);
}

void* serve_worker(void* arg) {
  auto& state = *static_cast<ServeState*>(arg);
  for (;;) {
    HelperJob job;
    bool wake_watchdog = false;
    {
      std::unique_lock lock(state.lock);
      while (state.queue.empty()) {
        ++state.idle;
        state.queue_cv.wait(lock);
        --state.idle;
      }
      job = std::move(state.queue.front());
      state.queue.pop_front();
      auto it = state.table.find(job.id);
      if (it != state.table.end()) {
        const auto now = Clock::now();
        it->second.deadline = saturating_deadline(now, job.time_limit_ms);
        // A limit of zero has passed before the job starts: it ends timed out without running,
        // rather than racing the watchdog against a git that may end first.
        if (*it->second.deadline <= now) stop_job(state, it->second, JobState::timed_out);
        // The watchdog looks at the deadline now, or when it wakes anyway, if that is sooner.
        if (*it->second.deadline < state.watchdog_wakes) {
          state.watchdog_wakes = *it->second.deadline;
          wake_watchdog = true;
        }
      }
    }
    if (wake_watchdog) state.watchdog_cv.notify_all();

    Outcome outcome = run_operation(state, job.id, job.request);

    HelperMessage reply;
    {
      std::lock_guard lock(state.lock);
      auto it = state.table.find(job.id);
      std::optional<JobState> stopped;
      if (it != state.table.end()) {
        if (it->second.state != JobState::running) stopped = it->second.state;
        state.table.erase(it);
      }
      if (stopped) {
        reply = HelperFail{job.id, static_cast<HelperFailKind>(*stopped), ""};
      } else if (auto* ok = std::get_if<Fields>(&outcome)) {
        reply = HelperOk{job.id, std::move(*ok)};
      } else {
        auto& f = std::get<OpFail>(outcome);
        reply = HelperFail{job.id, f.kind, std::move(f.message)};
      }
    }
    auto sent = state.output.send_reply(reply);
    if (!sent && sent.error() == err_too_large) {
      // An answer too large for one frame is answered as a failure rather than lost.
      sent = state.output.send_reply(
          HelperFail{job.id, HelperFailKind::git, std::string(err_too_large)});
    }
    if (!sent) shutdown_helper(state, 0);
  }
  return nullptr;
}

void* watchdog_loop(void* arg) {
  auto& state = *static_cast<ServeState*>(arg);
  std::unique_lock lock(state.lock);
  for (;;) {
    if (state.table.empty() && state.kills.empty()) {
      // Nothing to watch: it still sleeps until the wake it had planned, so that the next job,
      // whose deadline is later, need not wake it; after that, until a job wakes it.
      if (state.watchdog_wakes == Clock::time_point::max() ||
          state.watchdog_wakes <= Clock::now()) {
        state.watchdog_wakes = Clock::time_point::max();
        state.watchdog_cv.wait(lock);
      } else {
        state.watchdog_cv.wait_until(lock, state.watchdog_wakes);
      }
      continue;
    }
    auto now = Clock::now();
    std::optional<Clock::time_point> next;
    for (auto& [id, entry] : state.table) {
      if (entry.state == JobState::running && entry.deadline && *entry.deadline <= now)
        stop_job(state, entry, JobState::timed_out);
      if (entry.state == JobState::running && entry.deadline && (!next || *entry.deadline < *next))
        next = *entry.deadline;
    }
    std::erase_if(state.kills, [&](const PendingKill& kill) {
      if (kill.at > now) return false;
      ::kill(-kill.group, SIGKILL);
      return true;
    });
    for (const auto& kill : state.kills)
      if (!next || kill.at < *next) next = kill.at;
    if (!next || *next == Clock::time_point::max()) {
      state.watchdog_wakes = Clock::time_point::max();
      state.watchdog_cv.wait(lock);
    } else if (*next > now) {
      state.watchdog_wakes = *next;
      state.watchdog_cv.wait_until(lock, *next);
    }
  }
  return nullptr;
}

}  // namespace

void thread_start_failed() {
  std::string line = std::string(helper_name) + ": could not start a thread\n";
  (void)!::write(2, line.data(), line.size());
  ::_exit(1);
}

Clock::time_point saturating_deadline(Clock::time_point now, std::uint64_t limit_ms) {
  using std::chrono::milliseconds;
  auto room = std::chrono::duration_cast<milliseconds>(Clock::time_point::max() - now).count();
  if (room <= 0 || limit_ms >= static_cast<std::uint64_t>(room)) return Clock::time_point::max();
  return now + milliseconds(static_cast<milliseconds::rep>(limit_ms));
}

void stop_job(ServeState& state, JobEntry& entry, JobState kind) {
  if (entry.state != JobState::running) return;
  entry.state = kind;
  if (!entry.group) return;
  signal_group(entry, SIGTERM);
  state.kills.push_back(PendingKill{*entry.group, Clock::now() + stop_grace});
  state.watchdog_cv.notify_all();
}

void shutdown_helper(ServeState& state, int status) {
  std::unique_lock lock(state.lock);
  state.queue.clear();
  for (auto& [id, entry] : state.table) stop_job(state, entry, JobState::cancelled);
  // Every group still owed its SIGKILL gets it before the helper goes, also those of jobs that
  // were answered already; the pause is the grace of the latest stop.
  if (!state.kills.empty()) {
    Clock::time_point last = state.kills.front().at;
    for (const auto& kill : state.kills) last = std::max(last, kill.at);
    lock.unlock();
    std::this_thread::sleep_until(last);
    lock.lock();
    for (const auto& kill : state.kills) ::kill(-kill.group, SIGKILL);
  }
  ::_exit(status);
}

void serve_main(ServeState& state) {
  if (!state.output.send_reply(
          HelperHello{std::string(helper_name), protocol_number, std::string(helper_version)}))
    ::_exit(0);
  spawn_thread(watchdog_loop, &state, thread_stack);

  BufferedInput in(BufferedInput::fd_reader(0));
  for (;;) {
    auto frame = read_frame(in);
    if (frame && !*frame) shutdown_helper(state, 0);
    Result<KivoMessage> message =
        frame ? parse_kivo_message(**frame) : Result<KivoMessage>(std::move(frame).take_error());
    if (!message) {
      std::string line = std::string(helper_name) + ": " + message.error() + "\n";
      (void)!::write(2, line.data(), line.size());
      shutdown_helper(state, 2);
    }
    if (auto* job = std::get_if<HelperDo>(&*message)) {
      {
        std::lock_guard lock(state.lock);
        state.table[job->id] = JobEntry{};
        state.queue.push_back(HelperJob{job->id, job->time_limit_ms, std::move(job->request)});
        if (state.idle < state.queue.size() && state.workers < max_workers) {
          ++state.workers;
          spawn_thread(serve_worker, &state, thread_stack);
        }
      }
      state.queue_cv.notify_one();
    } else {
      auto id = std::get<HelperCancel>(*message).id;
      {
        std::lock_guard lock(state.lock);
        auto it = state.table.find(id);
        if (it != state.table.end()) stop_job(state, it->second, JobState::cancelled);
      }
      state.watchdog_cv.notify_all();
    }
  }
}

}  // namespace kivo::helper
