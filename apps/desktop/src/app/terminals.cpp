// Opening terminals for App, the task records of an agent terminal (registration, undo, output
// hook, exit clean-up), and the events of the terminals.
#include "terminals.hpp"

#include <atomic>

namespace kivo::desktop {

namespace {

using Clock = std::chrono::steady_clock;

class HandleEvents : public pty::EventSink {
 public:
  explicit HandleEvents(std::shared_ptr<AppHandle> handle) : handle_(std::move(handle)) {}
  void pty_exit(std::string_view id, std::optional<std::uint32_t> code) override {
    handle_->emit("pty-exit", pty_exit_payload(id, code));
  }

 private:
  std::shared_ptr<AppHandle> handle_;
};

// Which start of a terminal made a task's records: a later start of the same task, or of the
// same terminal id, has another number.
std::uint64_t next_start() {
  static std::atomic<std::uint64_t> counter{0};
  return ++counter;
}

bool is_registered(App& app, const std::string& terminal_id) {
  std::lock_guard lock(app.sessions->mutex);
  return pty::find_session(*app.sessions, terminal_id) != nullptr;
}

// The records a task's agent terminal keeps in App's maps. Every step acts only while the
// task-terminal entry is still this start's, so an older terminal of the task (or an older
// session of the same id) never touches a newer one's records.
class AppTaskRecords : public pty::TaskTerminalRecords {
 public:
  AppTaskRecords(std::shared_ptr<AppHandle> handle, std::shared_ptr<App> app, std::string task_id,
                 std::string terminal_id, std::uint16_t rows, std::uint16_t cols, bool track)
      : handle_(std::move(handle)),
        weak_app_(std::move(app)),
        task_(std::move(task_id)),
        terminal_(std::move(terminal_id)),
        rows_(rows),
        cols_(cols),
        track_(track),
        start_(next_start()) {}

  void register_records() override {
    const std::shared_ptr<App> app_ = weak_app_.lock();
    if (!app_) return;
    // The task-terminal entry first: from here on an older terminal's end leaves the task alone.
    {
      std::lock_guard lock(app_->agent_terminals.mutex);
      auto& entries = app_->agent_terminals.value;
      if (auto it = entries.find(task_); it != entries.end()) previous_terminal_ = it->second;
      entries[task_] = AgentTerminal{terminal_, start_};
    }
    if (track_) {
      std::lock_guard lock(app_->activity.mutex);
      auto& records = app_->activity.value;
      if (auto it = records.find(task_); it != records.end()) previous_activity_ = it->second;
      records[task_] = pty::fresh_activity(Clock::now());
    }
    screen_ = std::make_shared<pty::Screen>(rows_, cols_, app_->sessions->start_thread);
    std::lock_guard lock(app_->screens.mutex);
    auto& screens = app_->screens.value;
    if (auto it = screens.find(task_); it != screens.end()) previous_screen_ = it->second;
    screens[task_] = TaskScreen{start_, screen_};
  }

  void undo_registration() override {
    const std::shared_ptr<App> app_ = weak_app_.lock();
    if (!app_) return;
    // The task's earlier agent terminal gets its records back while it still runs.
    const bool restore =
        previous_terminal_ && is_registered(*app_, previous_terminal_->terminal_id);
    // The entry's lock is held throughout, so a newer start cannot register in between and lose
    // its records to this undo.
    std::lock_guard lock(app_->agent_terminals.mutex);
    auto& entries = app_->agent_terminals.value;
    auto it = entries.find(task_);
    if (it == entries.end() || it->second.start != start_) return;  // a newer start's by now
    if (restore)
      it->second = *previous_terminal_;
    else
      entries.erase(it);
    {
      std::lock_guard screens_lock(app_->screens.mutex);
      auto& screens = app_->screens.value;
      if (auto s = screens.find(task_); s != screens.end() && s->second.start == start_) {
        if (restore && previous_screen_)
          s->second = *previous_screen_;
        else
          screens.erase(s);
      }
    }
    if (!track_) return;
    std::lock_guard activity_lock(app_->activity.mutex);
    if (restore && previous_activity_)
      app_->activity.value[task_] = *previous_activity_;
    else
      app_->activity.value.erase(task_);
  }

  void on_output(std::string_view chunk) override {
    const std::shared_ptr<App> app_ = weak_app_.lock();
    if (!app_) return;
    if (!is_current(*app_)) return;
    if (track_) {
      // Scanned before the activity map's lock is taken: only this reader carries the scanner's
      // state from chunk to chunk, so the lock that every terminal's reader and the watcher share
      // is held only to store the result.
      const pty::BellScan scan = pty::scan_bells(bell_state_, chunk);
      bell_state_ = scan.state;
      std::lock_guard lock(app_->activity.mutex);
      if (auto it = app_->activity.value.find(task_); it != app_->activity.value.end())
        pty::note_output(it->second, scan, Clock::now());
    }
    // The screen this start made (the screen map holds it while the task's entry is this
    // start's), handed to its own thread: the emulator's pass runs beside the reader, not in its
    // way.
    if (screen_) screen_->queue(chunk);
  }

  void on_exit() override {
    const std::shared_ptr<App> app_ = weak_app_.lock();
    if (!app_) return;
    // Let go of after the locks: a screen's end waits for its feeding thread.
    std::shared_ptr<pty::Screen> ended_screen;
    {
      // Held until the task's records are gone, so that a newer start registering meanwhile
      // keeps the records it made.
      std::lock_guard lock(app_->agent_terminals.mutex);
      auto& entries = app_->agent_terminals.value;
      auto it = entries.find(task_);
      if (it == entries.end() || it->second.start != start_) return;  // the records are newer
      entries.erase(it);
      {
        std::lock_guard screens_lock(app_->screens.mutex);
        auto& screens = app_->screens.value;
        if (auto s = screens.find(task_); s != screens.end() && s->second.start == start_) {
          ended_screen = std::move(s->second.screen);
          screens.erase(s);
        }
      }
      {
        std::lock_guard files_lock(app_->status_files.mutex);
        app_->status_files.value.erase(task_);
      }
      std::lock_guard activity_lock(app_->activity.mutex);
      app_->activity.value.erase(task_);
    }
    {
      std::lock_guard lock(app_->task_statuses.mutex);
      app_->task_statuses.value[task_] = "idle";
    }
    emit_task_status(*handle_, task_, "idle");
  }

 private:
  bool is_current(App& app) {
    std::lock_guard lock(app.agent_terminals.mutex);
    auto it = app.agent_terminals.value.find(task_);
    return it != app.agent_terminals.value.end() && it->second.start == start_;
  }

  std::shared_ptr<AppHandle> handle_;
  // Weak: App owns the sessions that own these records, and whichever thread let go of a
  // session last would otherwise end App there, possibly on one of App's own threads.
  std::weak_ptr<App> weak_app_;
  const std::string task_;
  const std::string terminal_;
  const std::uint16_t rows_, cols_;
  const bool track_;
  const std::uint64_t start_;
  std::shared_ptr<pty::Screen> screen_;              // made by register_records
  std::uint8_t bell_state_ = pty::bell_scan_ground;  // the reader's; the record keeps a copy
  std::optional<AgentTerminal> previous_terminal_;
  std::optional<pty::AgentActivity> previous_activity_;
  std::optional<TaskScreen> previous_screen_;
};

}  // namespace

std::shared_ptr<pty::TaskTerminalRecords> task_terminal_records(
    std::shared_ptr<AppHandle> handle, std::shared_ptr<App> app, std::string task_id,
    std::string terminal_id, std::uint16_t rows, std::uint16_t cols, bool track_activity) {
  return std::make_shared<AppTaskRecords>(std::move(handle), std::move(app), std::move(task_id),
                                          std::move(terminal_id), rows, cols, track_activity);
}

Status start_terminal_session(std::shared_ptr<AppHandle> handle, std::shared_ptr<App> app,
                              std::string terminal_id, const core::AgentLaunch& launch,
                              std::uint16_t cols, std::uint16_t rows,
                              std::shared_ptr<pty::OutputChannel> on_data,
                              std::optional<std::string> task_id, bool track_activity) {
  std::shared_ptr<pty::TaskTerminalRecords> records;
  if (task_id)
    records = task_terminal_records(handle, app, std::move(*task_id), terminal_id, rows, cols,
                                    track_activity);
  auto sessions = app->sessions;
  auto early_closed = app->early_closed;
  return pty::start_terminal_session(std::move(sessions), std::move(early_closed),
                                     std::make_shared<HandleEvents>(std::move(handle)),
                                     std::move(terminal_id), launch, cols, rows, std::move(on_data),
                                     std::move(records));
}

void emit_task_status(AppHandle& handle, std::string_view task_id, std::string_view status) {
  core::Json payload = core::Json::object();
  payload["task_id"] = task_id;
  payload["status"] = status;
  handle.emit("task-status", payload);
}

core::Json pty_exit_payload(std::string_view terminal_id, std::optional<std::uint32_t> code) {
  core::Json payload = core::Json::object();
  payload["id"] = terminal_id;
  payload["code"] = code ? core::Json(*code) : core::Json(nullptr);
  return payload;
}

std::optional<std::string> task_of_terminal(App& app, std::string_view terminal_id) {
  std::lock_guard lock(app.agent_terminals.mutex);
  for (const auto& [task, terminal] : app.agent_terminals.value)
    if (terminal.terminal_id == terminal_id) return task;
  return std::nullopt;
}

std::string read_terminal_screen(App& app, std::string_view task_id) {
  std::shared_ptr<pty::Screen> screen;
  {
    std::lock_guard lock(app.screens.mutex);
    auto it = app.screens.value.find(std::string(task_id));
    if (it != app.screens.value.end()) screen = it->second.screen;
  }
  return screen ? screen->text() : std::string();
}

}  // namespace kivo::desktop
