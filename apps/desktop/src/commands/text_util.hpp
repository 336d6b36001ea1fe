// Small text helpers of the command bodies: Unicode white-space trimming, character counts and
// fresh version-4 UUIDs.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kivo::desktop {

// The text without Unicode white space at either end.
std::string_view trim_unicode(std::string_view text);

// The number of Unicode scalar values of a UTF-8 text.
std::size_t char_count(std::string_view text);

// A fresh random version-4 UUID in its hyphenated lower-case form.
std::string new_uuid_v4();

}  // namespace kivo::desktop
