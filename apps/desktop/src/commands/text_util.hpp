// Small text helpers of the command bodies: character counts, fresh version-4 UUIDs and the
// request headers of raw-body commands.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "kivo/core/board/uuid.hpp"

namespace kivo::desktop {

// The number of Unicode scalar values of a UTF-8 text.
std::size_t char_count(std::string_view text);

// A fresh random version-4 UUID in its hyphenated lower-case form (shared with the core).
using core::new_uuid_v4;

// A request header of a raw-body call (names in lower case), counted only when every byte of
// its value is a tab or a visible ASCII character; none otherwise.
std::optional<std::string> readable_header(const std::map<std::string, std::string>& headers,
                                           std::string_view name);

}  // namespace kivo::desktop
