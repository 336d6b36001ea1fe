// The memory gauge from /proc: a process snapshot, the processes that count, and their
// proportional set size.
#include "kivo/core/exec/memory.hpp"

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string_view>
#include <unordered_map>

namespace kivo::core {

namespace {

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

std::string file_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream buf;
  buf << in.rdbuf();
  return buf.str();
}

bool counts_by_name(std::string_view name) {
  std::string lower(name);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  std::string_view l = lower;
  return l.substr(0, 14) == "msedgewebview2" || l.substr(0, 6) == "webkit";
}

}  // namespace

std::vector<ProcessEntry> process_snapshot() {
  std::vector<ProcessEntry> entries;
  DIR* proc = ::opendir("/proc");
  if (!proc) return entries;
  const long page = ::sysconf(_SC_PAGESIZE);
  while (dirent* d = ::readdir(proc)) {
    std::string_view id = d->d_name;
    if (!all_digits(id)) continue;
    std::string base = "/proc/" + std::string(id);
    // "<pid> (<name>) <state> <ppid> …"; the name may itself hold ")".
    std::string stat = file_text(base + "/stat");
    auto open = stat.find('(');
    auto close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) continue;
    ProcessEntry entry;
    entry.pid = std::atoi(std::string(id).c_str());
    entry.name = stat.substr(open + 1, close - open - 1);
    std::istringstream rest(stat.substr(close + 1));
    std::string state;
    long ppid = 0;
    if (rest >> state >> ppid; ppid > 0) entry.parent = static_cast<int>(ppid);
    std::istringstream statm(file_text(base + "/statm"));
    unsigned long long size = 0, resident = 0;
    if (statm >> size >> resident) entry.bytes = resident * static_cast<unsigned long long>(page);
    entries.push_back(std::move(entry));
  }
  ::closedir(proc);
  return entries;
}

std::vector<int> counted_processes(const std::vector<ProcessEntry>& snapshot, int self) {
  std::unordered_map<int, const ProcessEntry*> by_pid;
  for (const auto& e : snapshot) by_pid[e.pid] = &e;
  std::vector<int> counted;
  for (const auto& e : snapshot) {
    if (e.pid == self) {
      counted.push_back(e.pid);
      continue;
    }
    if (!counts_by_name(e.name)) continue;
    std::optional<int> up = e.parent;
    for (int step = 1; step <= 16 && up; ++step) {
      if (*up == self) {
        counted.push_back(e.pid);
        break;
      }
      auto found = by_pid.find(*up);
      if (found == by_pid.end()) break;
      up = found->second->parent;
    }
  }
  return counted;
}

std::optional<std::uint64_t> proportional_memory_bytes(int pid) {
  std::istringstream rollup(file_text("/proc/" + std::to_string(pid) + "/smaps_rollup"));
  std::string line;
  while (std::getline(rollup, line)) {
    if (line.rfind("Pss:", 0) != 0) continue;
    std::istringstream fields(line.substr(4));
    unsigned long long kib = 0;
    if (fields >> kib) return kib * 1024;
  }
  return std::nullopt;
}

std::uint64_t gauge_bytes(const std::vector<ProcessEntry>& snapshot, int self) {
  std::unordered_map<int, std::uint64_t> figure;
  for (const auto& e : snapshot) figure[e.pid] = e.bytes;
  std::uint64_t total = 0;
  for (int pid : counted_processes(snapshot, self))
    total += proportional_memory_bytes(pid).value_or(figure[pid]);
  return total;
}

std::uint64_t memory_mb() { return gauge_bytes(process_snapshot(), ::getpid()) >> 20; }

}  // namespace kivo::core
