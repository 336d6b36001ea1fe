// The bytes of a JSON string that need a look of their own, found many at a time: the writers
// and the one-pass reader skip runs of plain bytes with them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kivo::core::json_bytes {

// Whether any of the eight bytes of `w` needs a look of its own in a JSON string: a control
// character, a quotation mark, a backslash, or a byte beyond ASCII.
inline bool any_special(std::uint64_t w) {
  constexpr std::uint64_t ones = 0x0101010101010101ull;
  constexpr std::uint64_t highs = 0x8080808080808080ull;
  auto zero_byte = [](std::uint64_t x) { return (x - ones) & ~x & highs; };
  const std::uint64_t control = (w - ones * 0x20) & ~w & highs;  // a byte below 0x20
  return ((control | zero_byte(w ^ (ones * '"')) | zero_byte(w ^ (ones * '\\')) | w) & highs) != 0;
}

// Whether the eight bytes at `p` are all plain: none of the bytes any_special looks for.
inline bool plain8(const char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, 8);
  return !any_special(w);
}

// How many bytes at the start of [p, p + n) are plain, up to the first that needs a look.
inline std::size_t plain_run(const char* p, std::size_t n) {
  std::size_t i = 0;
#if defined(__SSE2__)
  // A signed compare below 0x20 also catches the bytes beyond ASCII (negative as signed).
  const __m128i space = _mm_set1_epi8(0x20);
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  for (; i + 16 <= n; i += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const __m128i hit =
        _mm_or_si128(_mm_cmplt_epi8(x, space),
                     _mm_or_si128(_mm_cmpeq_epi8(x, quote), _mm_cmpeq_epi8(x, backslash)));
    const int mask = _mm_movemask_epi8(hit);
    if (mask != 0) return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
  }
#endif
  for (; i + 8 <= n && plain8(p + i); i += 8) {
  }
  for (; i < n; ++i) {
    const auto c = static_cast<unsigned char>(p[i]);
    if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') break;
  }
  return i;
}

// How many spaces stand at the start of [p, p + n).
inline std::size_t space_run(const char* p, std::size_t n) {
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128i space = _mm_set1_epi8(' ');
  for (; i + 16 <= n; i += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const int mask = ~_mm_movemask_epi8(_mm_cmpeq_epi8(x, space)) & 0xFFFF;
    if (mask != 0) return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
  }
#endif
  while (i < n && p[i] == ' ') ++i;
  return i;
}

}  // namespace kivo::core::json_bytes
