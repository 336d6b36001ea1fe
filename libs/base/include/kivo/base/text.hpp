// Trimming white space from text (Unicode white space of UTF-8 text, or ASCII white space), and
// splitting text into its words.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kivo::base {

// Whether a code point is Unicode white space.
bool is_unicode_space(char32_t code_point);

// Trims Unicode white space from the end / both ends of UTF-8 text; bytes that are not valid
// UTF-8 are kept as they stand.
std::string trim_end_text(std::string_view text);
std::string trim_text(std::string_view text);

// The words of UTF-8 text: split at runs of Unicode white space, none empty; bytes that are not
// valid UTF-8 belong to the word they stand in.
std::vector<std::string> split_words(std::string_view text);

// Without ASCII white space (space, TAB, LF, FF, CR) at both ends.
std::string trim_ascii(std::string_view text);

}  // namespace kivo::base
