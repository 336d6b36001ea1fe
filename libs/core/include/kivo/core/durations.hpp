// Every fixed duration of the back end, in one place, with its production value as default.
// Tests shorten them through durations_for_test(); production code only reads them.
#pragma once

#include <chrono>

namespace kivo {

using std::chrono::milliseconds;

struct Durations {
  // State store: pause between two reads of a state file that cannot be read.
  milliseconds state_read_retry{250};

  // Process runner and WSL bridge.
  // (add fields here, one line each, grouped by module)

  // Git helper client and program.

  // Pull requests and updates.
};

// The durations in force; tests may change them before they start the code under test.
inline Durations& durations_for_test() {
  static Durations d;
  return d;
}
inline const Durations& durations() { return durations_for_test(); }

}  // namespace kivo
