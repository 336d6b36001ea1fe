// Bus tokens from getrandom and their comparison in constant time.
#include "token.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstdint>

namespace kivo::desktop {

std::string make_bus_token() {
  unsigned char bytes[32];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n > 0) {
      got += static_cast<std::size_t>(n);
    } else if (n < 0 && errno != EINTR) {
      return {};
    }
  }
  static constexpr char digits[] = "0123456789abcdef";
  std::string token;
  token.reserve(2 * sizeof bytes);
  for (unsigned char b : bytes) {
    token += digits[b >> 4];
    token += digits[b & 0xF];
  }
  return token;
}

bool bus_tokens_match(std::string_view expected, std::string_view given) {
  if (expected.empty() || expected.size() != given.size()) return false;
  volatile std::uint8_t diff = 0;
  for (std::size_t i = 0; i < expected.size(); ++i)
    diff = diff | static_cast<std::uint8_t>(expected[i] ^ given[i]);
  return diff == 0;
}

}  // namespace kivo::desktop
