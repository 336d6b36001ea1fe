// unix_now: the wall clock in whole seconds since 1970, the form of every stored time.
#pragma once

#include <chrono>
#include <cstdint>

namespace kivo::core {

// The current time in whole seconds since 1970; 0 for a clock set before 1970.
inline std::uint64_t unix_now() {
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
  return secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
}

}  // namespace kivo::core
