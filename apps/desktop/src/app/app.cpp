// Starting and stopping the services App owns.
#include "app.hpp"

#include "status_watcher.hpp"

namespace kivo::desktop {

bool App::start_services() {
  {
    std::lock_guard lock(stop_mutex_);
    if (stopped_) return false;
  }
  try {
    if (!status_watcher.start("status-watcher", [this](std::stop_token stop) {
          run_status_watcher(stop, *this, notifier);
        }))
      return false;
  } catch (const std::system_error&) {
    return false;
  }
  // Only a head start: without these threads the first get_state writes the same texts itself.
  try {
    lists_ahead.start("snapshot-lists",
                      [this](std::stop_token) { (void)snapshot_lists.of(board.published()); });
    handles_ahead.start("link-handles",
                        [this](std::stop_token) { (void)handles_cache.of(board.published()); });
  } catch (const std::system_error&) {
  }
  try {
    next_snapshot.start("next-snapshot", [this](std::stop_token stop) {
      while (board.wait_for_change(stop)) {
        const std::shared_ptr<const core::AppState> published = board.published();
        (void)snapshot_lists.of(published);  // the copy its texts replace goes with this
        (void)handles_cache.of(published);
      }
    });
  } catch (const std::system_error&) {
  }
  return true;
}

void App::stop() {
  {
    std::lock_guard lock(stop_mutex_);
    if (stopped_) return;
    stopped_ = true;
  }
  // 1. Signal: no new read, no new refresher turn or watcher pass, no terminal left.
  changes_slot.close();
  diff_slot.close();
  status_watcher.request_stop();
  next_snapshot.request_stop();
  pr_refresher.request_stop();
  confirmations.stop(std::chrono::milliseconds(0));
  pty::kill_all_sessions(*sessions);
  typing.stop();  // what is still to be typed has no terminal left to go to
  // 2. Cancel the work in flight: every helper read answers at once and each helper gets its
  // short grace side by side with the others; a model download ends and a recognizer child is
  // killed.
  helpers->stop();
  port_scans.request_stop();
  voice_work.request_stop();
  // 3. Join.
  pr_refresher.stop();
  status_watcher.stop();
  lists_ahead.stop();
  handles_ahead.stop();
  next_snapshot.stop();
  // The killed terminals' waiters reap their programs and send pty-exit while the bridge still
  // runs; the confirmations' threads have been woken and end on their own.
  sessions->wait_until_idle(session_end_wait);
  confirmations.stop(session_end_wait);
}

}  // namespace kivo::desktop
