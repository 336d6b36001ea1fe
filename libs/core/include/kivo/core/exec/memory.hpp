// The memory gauge: the proportional set size of Kivo's own process and of its web-view
// processes, so that pages they share (the libraries, the web view's shared memory) count once
// in all rather than once per process, and none of them is left out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kivo::core {

// One process of a snapshot.
struct ProcessEntry {
  int pid = 0;
  std::string name;  // the executable's name as the system keeps it
  std::optional<int> parent;
  std::uint64_t bytes = 0;  // the snapshot's figure (resident memory)
};

// All processes of the machine, read from /proc now.
std::vector<ProcessEntry> process_snapshot();

// The pids that count: `self`, and every process whose name (ASCII lower-cased) begins with
// "msedgewebview2" or "webkit" and that has `self` among its ancestors within 16 parent steps.
std::vector<int> counted_processes(const std::vector<ProcessEntry>& snapshot, int self);

// A process's proportional set size (/proc/<pid>/smaps_rollup: each resident page divided by
// the number of processes that map it), none when it cannot be read.
std::optional<std::uint64_t> proportional_memory_bytes(int pid);

// The counted processes' proportional set sizes in bytes (a process's snapshot figure when its
// own cannot be read).
std::uint64_t gauge_bytes(const std::vector<ProcessEntry>& snapshot, int self);

// Whole mebibytes, rounded down, for this process.
std::uint64_t memory_mb();

}  // namespace kivo::core
