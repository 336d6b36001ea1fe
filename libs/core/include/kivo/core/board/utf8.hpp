// Decoding bytes as UTF-8 with every invalid sequence replaced by U+FFFD.
#pragma once

#include <string>
#include <string_view>

namespace kivo::core {

// The bytes as valid UTF-8: each maximal invalid subsequence (a stray byte, a truncated or
// overlong sequence, a surrogate, a code point above U+10FFFF) becomes one U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// Whether the bytes are valid UTF-8 as they stand.
bool is_valid_utf8(std::string_view bytes);

}  // namespace kivo::core
