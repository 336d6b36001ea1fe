// The status watcher's pass: status files read when changed, the derivation rules over the
// activity records, and each change applied (status map, task-status, column move and save,
// notification).
#include "status_watcher.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <utility>
#include <vector>

#include "bus/service.hpp"
#include "bus/terminal_typing.hpp"
#include "bus/typing.hpp"
#include "kivo/base/text.hpp"
#include "kivo/core/board/lookups.hpp"
#include "kivo/core/tasks/columns.hpp"
#include "terminals.hpp"

namespace kivo::desktop {

namespace {

using namespace std::chrono_literals;

constexpr auto bell_settle = 1500ms;   // antigravity's bell delay; output after a bell or keystroke
constexpr auto output_fresh = 2500ms;  // output younger than this means the agent is working

class SystemClock final : public WatcherClock {
 public:
  pty::Instant now() const override { return std::chrono::steady_clock::now(); }
  std::uint64_t unix_seconds() const override { return core::unix_now(); }
};

struct StatusChange {
  std::string task_id;
  std::string status;
  bool moves = false;
};

// Status files: each registered file whose last-write time changed since its word was taken (a
// task without an activity record has its file read every pass).
void read_status_files(App& app, const WatcherClock& clock, std::vector<StatusChange>& changes) {
  std::vector<std::pair<std::string, std::filesystem::path>> files;
  {
    std::lock_guard lock(app.status_files.mutex);
    files.assign(app.status_files.value.begin(), app.status_files.value.end());
  }
  for (auto& [task_id, path] : files) {
    std::error_code ec;
    const auto mtime = std::filesystem::last_write_time(path, ec);
    if (ec) continue;
    {
      std::lock_guard lock(app.activity.mutex);
      auto it = app.activity.value.find(task_id);
      if (it != app.activity.value.end() && it->second.status_from_file &&
          it->second.status_file_mtime && *it->second.status_file_mtime == mtime)
        continue;
    }
    auto word = read_status_word(path);
    if (!word) continue;
    std::lock_guard lock(app.activity.mutex);
    auto it = app.activity.value.find(task_id);
    if (it == app.activity.value.end()) {
      changes.push_back({task_id, std::move(*word), true});
      continue;
    }
    pty::AgentActivity& a = it->second;
    a.status_from_file = std::move(*word);
    a.status_file_mtime = mtime;
    a.status_set_at = clock.now();
    a.bell_waiting_since.reset();
    a.bell_pending = false;
  }
}

// The first rule that applies to one record; nothing when none adds a change.
std::optional<StatusChange> derive(const std::string& task_id, pty::AgentActivity& a,
                                   const std::map<std::string, std::string>& statuses,
                                   pty::Instant now) {
  const bool bell_delayed = a.is_antigravity && a.last_bell && now - *a.last_bell < bell_settle;
  if (a.bell_pending && !bell_delayed) {
    a.bell_pending = false;
    a.bell_waiting_since = now;
    return StatusChange{task_id, "waiting", true};
  }
  if (a.bell_waiting_since) {
    if (a.last_output > *a.bell_waiting_since + bell_settle) {
      a.bell_waiting_since.reset();
      if (a.status_from_file) {
        a.status_from_file = "working";
        a.status_set_at = now;
      }
      return StatusChange{task_id, "working", true};
    }
    return std::nullopt;
  }
  if (!a.status_from_file) {
    if (now - a.last_output < output_fresh) return StatusChange{task_id, "working", false};
    auto it = statuses.find(task_id);
    if (it != statuses.end() && it->second == "working")
      return StatusChange{task_id, a.is_shell ? "idle" : "waiting", false};
    return std::nullopt;
  }
  const std::string word = *a.status_from_file;
  std::optional<pty::Instant> keystroke;
  if (word == "waiting" && a.last_input && *a.last_input > a.status_set_at)
    keystroke = a.last_input;
  else if (word == "done" && a.last_enter && *a.last_enter > a.status_set_at)
    keystroke = a.last_enter;
  if (keystroke && a.last_output > *keystroke + bell_settle && now - a.last_output < output_fresh) {
    a.status_from_file = "working";
    a.status_set_at = now;
    return StatusChange{task_id, "working", true};
  }
  return StatusChange{task_id, word, true};
}

void derive_statuses(App& app, const WatcherClock& clock, std::vector<StatusChange>& changes) {
  const pty::Instant now = clock.now();
  std::lock_guard activity_lock(app.activity.mutex);
  std::lock_guard statuses_lock(app.task_statuses.mutex);
  for (auto& [task_id, record] : app.activity.value) {
    if (auto change = derive(task_id, record, app.task_statuses.value, now))
      changes.push_back(std::move(*change));
  }
}

std::optional<core::ColumnRule> rule_of_status(std::string_view status) {
  if (status == "working") return core::ColumnRule::working;
  if (status == "waiting") return core::ColumnRule::waiting;
  if (status == "done") return core::ColumnRule::done;
  return std::nullopt;
}

// Moves a started task to the first column of its project with the status's rule; the payload
// of task-column when anything changed (the board saved by then).
std::optional<core::Json> move_card(App& app, const std::string& task_id, core::ColumnRule rule,
                                    std::uint64_t unix_seconds) {
  auto board = app.board.lock();
  core::Task* task = core::find_task(board.state(), task_id);
  if (task == nullptr || task->draft) return std::nullopt;
  const core::Project* project = core::find_project(board.state(), task->project_id);
  if (project == nullptr) return std::nullopt;
  const core::Column* target = nullptr;
  for (const auto& column : project->board.columns) {
    if (column.rule == rule) {
      target = &column;
      break;
    }
  }
  if (target == nullptr) return std::nullopt;
  bool changed = false;
  if (task->pinned) {
    if (rule == core::ColumnRule::done) return std::nullopt;
    task->pinned = false;
    changed = true;
  }
  if (task->column != target->id) {
    task->column = target->id;
    task->column_since = unix_seconds;
    changed = true;
  }
  if (!changed) return std::nullopt;
  // The payload is read before the save, which releases the board.
  core::Json payload = core::task_column_json(core::task_column_payload(*task));
  (void)board.save();  // a failed save is left for the next one
  return payload;
}

std::string notification_body(App& app, const std::string& task_id, const std::string& status) {
  const bool english = app.english.load();
  std::string title;
  {
    auto board = app.board.lock();
    if (const core::Task* task = core::find_task(board.state(), task_id)) title = task->title;
  }
  // A title is the user's text: shown as plain text, without escapes or control characters.
  title = strip_typed_controls(title);
  if (title.empty()) title = english ? "New task" : "Nova tarefa";
  const char* text = status == "waiting" ? (english ? "is waiting for you" : "está esperando você")
                                         : (english ? "is done" : "terminou");
  return title + " " + text;
}

void apply_change(App& app, AppHandle& handle, const WatcherClock& clock, Notifier& notifier,
                  const StatusChange& change) {
  {
    std::lock_guard lock(app.agent_terminals.mutex);
    if (!app.agent_terminals.value.contains(change.task_id)) return;
  }
  {
    std::lock_guard lock(app.task_statuses.mutex);
    auto [it, inserted] = app.task_statuses.value.try_emplace(change.task_id, change.status);
    if (!inserted) {
      if (it->second == change.status) return;
      it->second = change.status;
    }
  }
  emit_task_status(handle, change.task_id, change.status);
  if (change.moves) {
    if (auto rule = rule_of_status(change.status)) {
      if (auto moved = move_card(app, change.task_id, *rule, clock.unix_seconds()))
        handle.emit("task-column", *moved);
    }
  }
  if (change.status != "waiting" && change.status != "done") return;
  {
    auto board = app.board.lock();
    if (!board->settings.notifications) return;
  }
  if (handle.main_window_focused().value_or(false)) return;
  notifier.show("Kivo", notification_body(app, change.task_id, change.status));
}

}  // namespace

const WatcherClock& system_watcher_clock() {
  static const SystemClock clock;
  return clock;
}

std::optional<std::string> read_status_word(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  std::string text;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
            static_cast<std::uintmax_t>(st.st_size) <= status_file_limit;
  if (ok) {
    // One byte past the limit shows a file that grew since fstat.
    char buf[status_file_limit + 1];
    std::size_t got = 0;
    while (got < sizeof buf) {
      const ssize_t n = ::read(fd, buf + got, sizeof buf - got);
      if (n > 0) {
        got += static_cast<std::size_t>(n);
      } else if (n == 0) {
        break;
      } else if (errno != EINTR) {
        ok = false;
        break;
      }
    }
    if (got > status_file_limit) ok = false;
    if (ok) text.assign(buf, got);
  }
  ::close(fd);
  if (!ok) return std::nullopt;
  std::string word = base::trim_text(text);
  if (word != "working" && word != "waiting" && word != "done") return std::nullopt;
  return word;
}

void status_watcher_pass(App& app, AppHandle& handle, const WatcherClock& clock,
                         Notifier& notifier) {
  // The link bus's pass comes first.
  service_link_bus(app, typing_bus_terminal());
  std::vector<StatusChange> changes;
  read_status_files(app, clock, changes);
  derive_statuses(app, clock, changes);
  for (const auto& change : changes) apply_change(app, handle, clock, notifier, change);
}

void run_status_watcher(std::stop_token stop, App& app, std::shared_ptr<Notifier> notifier) {
  std::mutex mutex;
  std::condition_variable_any wake;
  std::unique_lock lock(mutex);
  while (!wake.wait_for(lock, stop, status_watch_period, [] { return false; })) {
    if (stop.stop_requested()) return;
    std::shared_ptr<AppHandle> handle;
    {
      std::lock_guard handle_lock(app.event_app.mutex);
      handle = app.event_app.value.lock();
    }
    if (handle) status_watcher_pass(app, *handle, system_watcher_clock(), *notifier);
  }
}

}  // namespace kivo::desktop
