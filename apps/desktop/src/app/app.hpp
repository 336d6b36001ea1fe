// App: the application state held for the whole run, one part per concern, each with its own
// lock, and the owner of every long-lived service. Built once by setup and never replaced.
//
// Lifecycle of the services (the helper registry, the read slots, the scan timestamps, the
// pull-request refresher, the status watcher, the terminal sessions, the typing queue, the port
// scans' runs):
// running from the constructor (the watcher from start_services) -> stopped, never back. They end
// in one way, stop() — called by the exit event, and by the destructor for an App that never saw
// one: every service is signalled first (read slots closed, refresher and watcher told to stop,
// terminals killed, what was still to be typed dropped), then the work in flight is cancelled
// (every helper stopped, so helper reads answer "the application is closing"; the refresher's gh
// and az runs and the port scans' ss runs killed), then the threads are joined and the terminals
// waited for. After stop() a new read gets a cancelled token, a new helper read is refused at
// once, and the refresher starts no thread. stop() must not run on a service's own thread.
//
// Lock order: starting_tasks is released before board is taken; board (and its save) before
// bus; the session registry before early_closed and before a session's flow lock (a session's
// writer lock never under the registry lock); agent_terminals before screens, status_files and
// activity (each of those three taken alone under it, never two together); every other map lock
// alone.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>

#include "app_handle.hpp"
#include "bus/handles_cache.hpp"
#include "bus/typing_queue.hpp"
#include "bus_state.hpp"
#include "confirmations.hpp"
#include "crash/thread_names.hpp"
#include "kivo/core/board/records.hpp"
#include "kivo/core/board/shared_board.hpp"
#include "kivo/core/board/snapshot_lists.hpp"
#include "kivo/core/board/state_store.hpp"
#include "kivo/core/git/read_slot.hpp"
#include "kivo/core/git/repos.hpp"
#include "kivo/core/helper/client.hpp"
#include "kivo/core/pr/refresher.hpp"
#include "kivo/pty/activity.hpp"
#include "kivo/pty/screen.hpp"
#include "kivo/pty/session.hpp"
#include "notifier.hpp"
#include "pr_host.hpp"
#include "service_thread.hpp"

namespace kivo::desktop {

// How long stopping App waits for the killed terminals' programs and threads to end.
inline constexpr std::chrono::milliseconds session_end_wait{1500};

// The task-terminal map's entry: the task's current agent terminal, and which start of a
// terminal made the entry (a later terminal under the same id is another start).
struct AgentTerminal {
  std::string terminal_id;
  std::uint64_t start = 0;
};

// The screen map's entry: the screen of the task's agent terminal, made by that start.
struct TaskScreen {
  std::uint64_t start = 0;
  std::shared_ptr<pty::Screen> screen;
};

template <class T>
struct Locked {
  std::mutex mutex;
  T value;
};

struct App {
  // The state file as loaded (with any backup still owed), the loaded state and the handle.
  App(core::StateFile file, core::AppState state, std::shared_ptr<AppHandle> handle)
      : state_path(file.path()),
        board(std::move(file), std::move(state)),
        event_app{{}, std::move(handle)} {}
  ~App() { stop(); }
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Starts the status watcher's thread; false when it could not start (or App is stopped).
  bool start_services();
  // See the lifecycle above. Safe to call twice and from any thread that is not a service's.
  void stop();

  const std::filesystem::path state_path;
  // The open terminal sessions (their threads named whole for the crash log) and the ids that
  // were closed before they opened; every session's waiter holds the registry too.
  const std::shared_ptr<pty::SessionRegistry> sessions =
      std::make_shared<pty::SessionRegistry>(spawn_named_thread);
  const std::shared_ptr<pty::EarlyClosed> early_closed = std::make_shared<pty::EarlyClosed>();
  // What is typed into terminals and not taken yet, and the Enter of each paste.
  TypingQueue typing{sessions};
  core::FileBoard board;  // the board and its file, under one lock
  // The text of the board's lists in the snapshot, kept from one get_state to the next, and the
  // link handles of the published board, which the snapshot and the bus pass share.
  core::SnapshotLists snapshot_lists;
  HandlesCache handles_cache;
  // The five task maps of the terminals, by task id.
  Locked<std::map<std::string, std::filesystem::path>> status_files;
  Locked<std::map<std::string, std::string>> task_statuses;
  Locked<std::map<std::string, pty::AgentActivity>> activity;
  Locked<std::map<std::string, AgentTerminal>> agent_terminals;
  Locked<std::map<std::string, TaskScreen>> screens;
  Locked<BusState> bus;
  Locked<std::weak_ptr<AppHandle>> event_app;  // the handle outlives App
  Locked<std::set<std::string>> starting_tasks;
  // The waits that mark a task started while its first agent terminal runs.
  StartedConfirmations confirmations;
  std::atomic<bool> english{false};

  // The git helpers of every distribution, bound as the git layer's registry for App's life.
  std::shared_ptr<core::HelperRegistry> helpers = std::make_shared<core::HelperRegistry>();
  // The slots of the running task_changes and task_diff reads.
  core::ReadSlot changes_slot;
  core::ReadSlot diff_slot;
  // When each project's sub-repositories were last scanned.
  core::ScanTimestamps scan_times;
  // The pull-request refresher and the host its thread works on; declared after the board and
  // the event handle it uses.
  AppPrHost pr_host{*this};
  core::PrRefresher pr_refresher;
  // Stopped at exit: the ss run of a port scan in flight is killed, and no other starts.
  std::stop_source port_scans;
  // Stopped when App stops: a model download in flight ends, a recognizer child is killed.
  std::stop_source voice_work;
  // Shows the status watcher's notifications.
  std::shared_ptr<Notifier> notifier = desktop_notifier();
  ServiceThread status_watcher;
  // At start, the first snapshot's lists and link handles are written ahead, side by side, while
  // the bridge starts and the page loads; the first get_state finds them ready.
  ServiceThread lists_ahead;
  ServiceThread handles_ahead;
  // After each saved change, the next snapshot (the published copy, its lists and its handles)
  // is made while the change's bytes are flushed, and the copy it replaces is let go here: the
  // get_state that follows the change's answer finds them ready.
  ServiceThread next_snapshot;

 private:
  core::HelperRegistryBinding helper_binding_{helpers};
  std::mutex stop_mutex_;
  bool stopped_ = false;  // under stop_mutex_
};

// The data folder, registered for the commands that need it (crash_report).
struct DataDir {
  std::filesystem::path path;
};

// An update found by update_check, empty at start.
struct PendingUpdate {
  std::mutex mutex;
  std::optional<core::Json> update;
};

}  // namespace kivo::desktop
