// The small text rules every reader of git output shares: lines, error details, counts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kivo::core {

// The lines of a command's output: cut after every line feed (the line feed, and a carriage
// return right before it, are not part of the line); what follows the last line feed is a last
// line when it is not empty (a carriage return at its end stays). Empty lines in the middle stay.
std::vector<std::string> output_lines(std::string_view text);

// The text after the first " failed: " of an error; the whole text when it does not occur.
std::string error_detail(std::string_view error);

// An unsigned 32-bit decimal number with at most one leading "+"; none for anything else.
std::optional<std::uint32_t> parse_u32(std::string_view text);

// Lower case for sorting names: Unicode lower-casing of every character, other bytes kept.
std::string lower_case(std::string_view text);

}  // namespace kivo::core
