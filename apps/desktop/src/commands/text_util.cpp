// Character counts and request headers for the command bodies.
#include "text_util.hpp"

namespace kivo::desktop {

std::size_t char_count(std::string_view text) {
  std::size_t n = 0;
  for (char c : text)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  return n;
}

std::optional<std::string> readable_header(const std::map<std::string, std::string>& headers,
                                           std::string_view name) {
  const auto it = headers.find(std::string(name));
  if (it == headers.end()) return std::nullopt;
  for (const char c : it->second) {
    const auto b = static_cast<unsigned char>(c);
    if (b != '\t' && (b < 0x20 || b > 0x7E)) return std::nullopt;
  }
  return it->second;
}

}  // namespace kivo::desktop
