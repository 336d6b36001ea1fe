// The state store: loading state.json with retries and backups, the load repairs, and the
// durable atomic save.
#include "kivo/core/board/state_store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "kivo/base/durations.hpp"
#include "kivo/base/new_file.hpp"
#include "kivo/base/renames.hpp"
#include "kivo/base/utf8.hpp"
#include "kivo/core/board/state_json.hpp"
#include "kivo/core/board/unix_now.hpp"
#include "state_text_reader.hpp"

namespace kivo::core {
namespace fs = std::filesystem;
using base::rename_no_replace;
using base::sync_folder;

namespace {

std::string os_message(int err) { return std::system_category().message(err); }

// Closes a descriptor when it goes out of scope.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  // Closes now and reports the error of close itself.
  int close() {
    const int r = ::close(fd);
    fd = -1;
    return r;
  }
};

// The whole file, or the errno of the failure.
struct ReadOutcome {
  std::optional<std::string> bytes;
  int error = 0;
};

ReadOutcome read_whole_file(const fs::path& path) {
  Fd f(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (f.fd < 0) return {std::nullopt, errno};
  std::string out;
  struct stat st {};
  if (::fstat(f.fd, &st) == 0 && st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
  char buf[1 << 16];
  for (;;) {
    const ssize_t n = ::read(f.fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return {std::nullopt, errno};
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return {std::move(out), 0};
}

// The outcome of moving or copying the state file aside.
enum class Backup { made, no_file, failed };

struct BackupOutcome {
  Backup kind;
  std::string error;
};

// A backup takes the first free name of `name_for` (attempts 1, 2, …): a backup made earlier in
// the same second is never replaced. `make` answers 0 or its errno.
template <class Name, class Make>
BackupOutcome make_backup(const fs::path& from, Name name_for, Make make) {
  for (int attempt = 1; attempt <= backup_name_attempts; ++attempt) {
    const fs::path to = name_for(attempt);
    const int err = make(to);
    if (err == EEXIST) continue;
    if (err == ENOENT && !fs::exists(fs::symlink_status(from))) return {Backup::no_file, {}};
    if (err != 0) return {Backup::failed, os_message(err)};
    if (Status s = sync_folder(to.parent_path()); !s) return {Backup::failed, s.error()};
    return {Backup::made, {}};
  }
  return {Backup::failed, os_message(EEXIST)};
}

BackupOutcome rename_aside(const StateFile& file, std::uint64_t secs) {
  return make_backup(
      file.path(), [&](int attempt) { return file.unreadable_backup_path(secs, attempt); },
      [&](const fs::path& to) { return rename_no_replace(file.path(), to); });
}

BackupOutcome copy_aside(const StateFile& file, std::uint64_t secs) {
  ReadOutcome read = read_whole_file(file.path());
  if (!read.bytes) {
    if (read.error == ENOENT) return {Backup::no_file, {}};
    return {Backup::failed, os_message(read.error)};
  }
  return make_backup(
      file.path(), [&](int attempt) { return file.corrupt_backup_path(secs, attempt); },
      [&](const fs::path& to) {
        return base::write_new_file(to, *read.bytes, 0644, base::Flush::yes);
      });
}

// The state file with its extension replaced ("state.json" -> "state.<ext>").
fs::path with_extension(const fs::path& path, const std::string& ext) {
  fs::path p = path;
  p.replace_extension(ext);
  return p;
}

}  // namespace

StateFile::StateFile(fs::path path, Clock clock)
    : path_(std::move(path)), clock_(std::move(clock)) {}

fs::path StateFile::temp_path() const { return with_extension(path_, "json.tmp"); }

namespace {

// "-<n>" after the seconds from the second attempt on.
std::string attempt_suffix(int attempt) {
  return attempt <= 1 ? std::string() : fmt::format("-{}", attempt);
}

}  // namespace

fs::path StateFile::unreadable_backup_path(std::uint64_t secs, int attempt) const {
  return with_extension(path_, fmt::format("json.unreadable-{}{}", secs, attempt_suffix(attempt)));
}

fs::path StateFile::corrupt_backup_path(std::uint64_t secs, int attempt) const {
  return with_extension(path_, fmt::format("json.corrupt-{}{}", secs, attempt_suffix(attempt)));
}

std::uint64_t StateFile::now() const { return clock_ ? clock_() : unix_now(); }

AppState load_state(StateFile& file) {
  file.pending_ = StateFile::PendingBackup::none;
  constexpr int reads = 6;
  std::optional<std::string> bytes;
  for (int attempt = 1; attempt <= reads; ++attempt) {
    if (attempt > 1) std::this_thread::sleep_for(durations().state_read_retry);
    ReadOutcome read = read_whole_file(file.path());
    if (read.bytes) {
      bytes = std::move(read.bytes);
      break;
    }
    if (read.error == ENOENT) return AppState{};
  }
  if (!bytes) {
    // Moved aside so that nothing overwrites the only copy; when that fails the first save
    // tries again before it writes.
    if (rename_aside(file, file.now()).kind == Backup::failed) {
      file.pending_ = StateFile::PendingBackup::unreadable;
    }
    return AppState{};
  }

  // A text the one-pass reader accepts is valid UTF-8 throughout (it checks every string, and
  // no other part of JSON holds bytes beyond ASCII): decoding it first would change nothing.
  auto state = [&]() -> Result<AppState> {
    if (auto direct = read_app_state_text(*bytes)) return std::move(*direct);
    return read_app_state(base::utf8_lossy(*bytes));
  }();
  if (!state) {
    if (copy_aside(file, file.now()).kind == Backup::failed) {
      file.pending_ = StateFile::PendingBackup::corrupt;
    }
    return AppState{};
  }
  for (Task& t : state->tasks) {
    if (t.title == "Nova tarefa") t.title.clear();
  }
  return std::move(state).value();
}

bool repair_state(AppState& state) {
  bool changed = false;
  for (Project& p : state.projects) {
    if (p.board.columns.empty()) {
      p.board.columns = default_columns();
      changed = true;
    }
  }
  for (Task& t : state.tasks) {
    const Project* project = nullptr;
    for (const Project& p : state.projects) {
      if (p.id == t.project_id) {
        project = &p;
        break;
      }
    }
    if (!project) continue;
    if (!t.in_project && !t.draft && t.repos.empty() && t.worktree == project->location.path) {
      t.in_project = true;
      changed = true;
    }
    const auto& columns = project->board.columns;
    bool on_board = false;
    for (const Column& c : columns) {
      if (!t.column.empty() && c.id == t.column) {
        on_board = true;
        break;
      }
    }
    if (on_board || columns.empty()) continue;
    const ColumnRule wanted = t.draft     ? ColumnRule::note
                              : t.started ? ColumnRule::done
                                          : ColumnRule::working;
    const Column* home = &columns.front();
    for (const Column& c : columns) {
      if (c.rule == wanted) {
        home = &c;
        break;
      }
    }
    t.column = home->id;
    t.column_since = t.created_at;
    t.pinned = false;
    changed = true;
  }
  return changed;
}

Status save_state(StateFile& file, const AppState& state) {
  const std::shared_ptr<const std::string> text = file.writer_.write(state);
  return save_state_text(file, *text);
}

Status save_state_text(StateFile& file, const std::string& text) {
  const fs::path folder = file.path().parent_path();
  if (!folder.empty()) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return fail(ec.message());
  }

  // A file that could not be read or parsed at load is replaced only once a copy of it is safe.
  if (file.pending_ != StateFile::PendingBackup::none) {
    const std::uint64_t secs = file.now();
    const BackupOutcome backup = file.pending_ == StateFile::PendingBackup::unreadable
                                     ? rename_aside(file, secs)
                                     : copy_aside(file, secs);
    if (backup.kind == Backup::failed) {
      return fail(fmt::format("não foi possível guardar uma cópia de {} antes de substituí-lo: {}",
                              file.path().filename().string(), backup.error));
    }
    file.pending_ = StateFile::PendingBackup::none;
  }

  // Written new: a leftover temporary file goes first, and a link planted under its name is
  // never followed.
  const fs::path temp = file.temp_path();
  if (const int err = base::write_temp_file(temp, text, 0644, base::Flush::yes); err != 0) {
    return fail(os_message(err));
  }
  if (::rename(temp.c_str(), file.path().c_str()) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    return fail(os_message(err));
  }
  return sync_folder(folder);
}

Status persist_state(StateFile& file, const AppState& state) { return save_state(file, state); }

Status persist_state_text(StateFile& file, const std::string& text) {
  return save_state_text(file, text);
}

}  // namespace kivo::core
