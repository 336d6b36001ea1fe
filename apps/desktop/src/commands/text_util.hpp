// Small text helpers of the command bodies: character counts and fresh version-4 UUIDs.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "kivo/core/board/uuid.hpp"

namespace kivo::desktop {

// The number of Unicode scalar values of a UTF-8 text.
std::size_t char_count(std::string_view text);

// A fresh random version-4 UUID in its hyphenated lower-case form (shared with the core).
using core::new_uuid_v4;

}  // namespace kivo::desktop
