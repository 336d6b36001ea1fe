// The agent link bus state held in App under the bus lock: in memory only, empty at every start.
// The bus module fills the records; this holds the maps the rest of the back end reads and prunes.
#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "kivo/core/board/location.hpp"

namespace kivo::desktop {

class TypingTicket;

struct BusWait {
  std::string waiter;  // task id of the agent that waits
  std::string request_id;
  std::vector<std::string> targets;  // empty: any
  std::chrono::steady_clock::time_point deadline;
};

// An entry of a folder as it stands: its serial number, type and status-change time (a new entry
// of the same name, even on a reused serial number, differs in the time).
struct LeftEntry {
  std::uint64_t serial = 0;
  std::uint32_t mode = 0;
  std::int64_t changed_ns = 0;
  auto operator<=>(const LeftEntry&) const = default;
};

// A folder's metadata as it stood just before it was listed, and when it was looked at (Unix
// nanoseconds): whether it may have changed since is bus/folder_stamp.hpp's rule.
struct FolderStamp {
  std::uint64_t device = 0;
  std::uint64_t serial = 0;
  std::int64_t modified_ns = 0;
  std::int64_t changed_ns = 0;
  std::int64_t looked_ns = 0;
  bool operator==(const FolderStamp&) const = default;
};

struct BusRegistration {
  std::string bus_dir;
  std::string bus_dir_windows;
  std::string turn_file;
  core::Location location;
  // The secret of the task's agent terminal (its environment alone holds it besides this);
  // only requests that carry it are served.
  std::string token;
  // Entries of "out" named as requests that were answered but could not be removed (a folder
  // named "x.req"): each is answered once and then left alone.
  std::set<LeftEntry> left_in_out;
  // "out" as it stood before a listing that took every request in it: while it still looks the
  // same, no request has come since and the pass need not list it.
  std::optional<FolderStamp> out_listed;
};

// The turn files of one folder that a pass deleted (or found gone) while nobody awaited them, and
// the folder as it stood before: while it still looks the same none of them has come back.
struct SweptTurns {
  FolderStamp folder;
  std::vector<std::string> files;
};

struct PendingAsk {
  std::string requester;  // task id of the sender
  std::chrono::steady_clock::time_point typed_at;
  bool told_waiting = false;
};

struct AskOutcome {
  enum class Kind { answer, waiting_for_user, terminal_closed };
  Kind kind = Kind::answer;
  std::string target;
  std::string answer;
  std::chrono::steady_clock::duration elapsed{};
  bool exact = false;
};

// A send or ask whose message its target's terminal has not taken whole yet; the pass settles
// it once the typing went in (as a typed message) or failed (refused, nothing changed).
struct TypingSend {
  std::shared_ptr<const TypingTicket> ticket;
  std::string requester;  // task id of the sender
  std::string target;     // task id
  std::string name;       // the target as the sender named it
  std::string request_id;
  bool ask = false;
  std::chrono::steady_clock::duration wait{};  // an ask's wait, from when it is typed
  std::string text;                            // what was typed
  core::Location location;                     // the sender's, for its reply
  std::string bus_dir_windows;
};

struct LinkCounter {
  std::uint32_t msgs = 0;
  std::uint64_t tokens = 0;
};

struct LinkLogEntry {
  std::string dir;  // "to" or "from"
  std::string text;
  std::uint64_t tokens = 0;
  std::uint64_t at = 0;
};

struct BusState {
  std::vector<BusWait> waits;
  std::map<std::string, BusRegistration> registrations;        // task id
  std::map<std::string, PendingAsk> pending_asks;              // target task id (names two tasks)
  std::map<std::string, std::vector<AskOutcome>> outcomes;     // requester task id
  std::map<std::string, std::uint32_t> sent_counts;            // sender task id
  std::map<std::string, std::string> queued_notices;           // task id
  std::map<std::string, LinkCounter> link_counters;            // link id
  std::map<std::string, std::vector<LinkLogEntry>> link_logs;  // link id
  std::vector<TypingSend> typing_sends;
  std::map<std::string, SweptTurns> swept_turns;  // turns folder (host path)
};

}  // namespace kivo::desktop
