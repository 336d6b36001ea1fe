// Lossy UTF-8 decoding: invalid sequences become U+FFFD, one per maximal invalid subpart.
#include "kivo/core/board/utf8.hpp"

namespace kivo::core {
namespace {

// How many bytes of a sequence starting at s[i] (s[i] >= 0x80) are valid: its whole length when
// it is complete (set in `len`), else the length of its maximal valid prefix (at least 1).
std::size_t sequence_at(std::string_view s, std::size_t i, std::size_t& len) {
  const auto b = static_cast<unsigned char>(s[i]);
  len = 0;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (b >= 0xC2 && b <= 0xDF) {
    len = 2;
  } else if (b >= 0xE0 && b <= 0xEF) {
    len = 3;
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    len = 4;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;
  }
  if (len == 0) return 1;
  std::size_t k = 1;
  for (; k < len && i + k < s.size(); ++k) {
    const auto c = static_cast<unsigned char>(s[i + k]);
    if (c < (k == 1 ? lo : 0x80) || c > (k == 1 ? hi : 0xBF)) break;
  }
  return k;
}

}  // namespace

bool is_valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    std::size_t len = 0;
    const std::size_t k = sequence_at(s, i, len);
    if (k != len) return false;
    i += k;
  }
  return true;
}

std::string utf8_lossy(std::string_view s) {
  constexpr std::string_view replacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(s.size());
  const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(s[at]); };
  std::size_t i = 0;
  const std::size_t n = s.size();
  while (i < n) {
    const unsigned char b = byte(i);
    if (b < 0x80) {
      // Copy a run of ASCII at once.
      std::size_t j = i + 1;
      while (j < n && byte(j) < 0x80) ++j;
      out.append(s.substr(i, j - i));
      i = j;
      continue;
    }
    std::size_t len = 0;
    const std::size_t k = sequence_at(s, i, len);
    if (k == len) {
      out.append(s.substr(i, len));
    } else {
      out.append(replacement);
    }
    i += k;
  }
  return out;
}

}  // namespace kivo::core
