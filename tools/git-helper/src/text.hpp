// Small text helpers of the helper program: lossy UTF-8 decoding, code points and trimming.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kivo::helper {

// The bytes as UTF-8, each invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);
// The code points of valid UTF-8 text.
std::vector<char32_t> code_points(std::string_view text);
// Without Unicode white space at both ends.
std::string trim_unicode(std::string_view text);
// Without ASCII white space (space, TAB, LF, FF, CR) at both ends.
std::string trim_ascii(std::string_view text);

}  // namespace kivo::helper
