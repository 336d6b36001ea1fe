// Character counts for the command bodies.
#include "text_util.hpp"

namespace kivo::desktop {

std::size_t char_count(std::string_view text) {
  std::size_t n = 0;
  for (char c : text)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  return n;
}

}  // namespace kivo::desktop
