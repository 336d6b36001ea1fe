// The registry of the children that end with Kivo, and the exit that kills them.
#include "kivo/core/exec/children.hpp"

#include <signal.h>

#include <mutex>
#include <set>

#include "children_registry.hpp"

namespace kivo::core {

namespace {

struct Registry {
  std::mutex mutex;
  std::set<pid_t> pids;  // under mutex: started, not reaped yet
  bool ending = false;   // under mutex
};

// Never destroyed: a child may still be reaped while static objects are torn down.
Registry& registry() {
  static auto* r = new Registry;
  return *r;
}

}  // namespace

bool register_child(pid_t pid) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  if (r.ending) return false;
  r.pids.insert(pid);
  return true;
}

void forget_child(pid_t pid) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  r.pids.erase(pid);
}

void end_all_children() {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  r.ending = true;
  // Under the lock: a child is forgotten only once reaped, so its id still names its group.
  for (const pid_t pid : r.pids) ::kill(-pid, SIGKILL);
}

bool children_ending() {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  return r.ending;
}

}  // namespace kivo::core
