// The state store: reading state.json once at start-up (with retries and backups), the load
// repairs, and the atomic, durable save of the whole file after every change.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>

#include "kivo/base/result.hpp"
#include "kivo/core/board/records.hpp"
#include "kivo/core/board/state_writer.hpp"

namespace kivo::core {

// A backup never replaces a file: it takes the first free one of this many names (the backup
// fails when all are taken).
inline constexpr int backup_name_attempts = 100;

// The state file and what the store still owes it. Loading may leave a backup owed: a file that
// could not be read or parsed must be moved or copied aside before anything replaces it, and when
// that failed at load the next save tries again first. Hold one StateFile for the whole run and
// use it for one save at a time (it is not synchronised on its own).
class StateFile {
 public:
  // Unix seconds for the backup names; tests pass a fixed clock.
  using Clock = std::function<std::uint64_t()>;

  explicit StateFile(std::filesystem::path path, Clock clock = {});

  // state.json itself.
  const std::filesystem::path& path() const { return path_; }
  // state.json.tmp beside it.
  std::filesystem::path temp_path() const;
  // state.json.unreadable-<secs> and state.json.corrupt-<secs>; from the second attempt at a
  // free name on, "-<attempt>" follows (state.json.corrupt-<secs>-2).
  std::filesystem::path unreadable_backup_path(std::uint64_t secs, int attempt = 1) const;
  std::filesystem::path corrupt_backup_path(std::uint64_t secs, int attempt = 1) const;

  // The kind of backup still owed before a save may replace the file.
  enum class PendingBackup { none, unreadable, corrupt };
  PendingBackup pending_backup() const { return pending_; }

  std::uint64_t now() const;

  // The kept bytes of the last save_state, handed to whoever saves the board from now on.
  StateWriter take_writer() { return std::exchange(writer_, StateWriter{}); }

 private:
  friend AppState load_state(StateFile& file);
  friend Status save_state_text(StateFile& file, const std::string& text);
  friend Status save_state(StateFile& file, const AppState& state);

  std::filesystem::path path_;
  Clock clock_;
  StateWriter writer_;  // the bytes of the last save_state, reused for unchanged records
  PendingBackup pending_ = PendingBackup::none;
};

// Reads the state file: up to six reads durations().state_read_retry apart when it cannot be
// read (then it is renamed to the unreadable backup), the bytes decoded as UTF-8 with U+FFFD for
// invalid sequences, parsed strictly (on failure it is copied to the corrupt backup), and every
// task titled exactly "Nova tarefa" gets an empty title. Never fails: the empty state stands in
// for a missing, unreadable or corrupt file. A failed backup is remembered in `file`.
AppState load_state(StateFile& file);

// The load repairs: default columns for a board without any, in_project for a task working in
// its project folder, and a column by rule for a task whose column is not on its board.
// Answers true when anything changed (the caller then saves and ignores a failure).
bool repair_state(AppState& state);

// Writes the whole state: creates the folder, writes and flushes state.json.tmp (a leftover of
// that name removed first, the file created new and never through a link), renames it over
// state.json and flushes the folder. When a backup is still owed it is made first; if it fails
// again the save fails and state.json is left as it is. Errors are the system's message.
Status save_state(StateFile& file, const AppState& state);
// The same with the state already written to bytes (write_app_state).
Status save_state_text(StateFile& file, const std::string& text);

// The form the board's saves use: save_state, whose error text the command answers unchanged.
Status persist_state(StateFile& file, const AppState& state);
Status persist_state_text(StateFile& file, const std::string& text);

}  // namespace kivo::core
