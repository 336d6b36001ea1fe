// The quick reading of a flat JSON object: the usual body of a call, whose large values are
// strings (a note's text, a pasted prompt).
#pragma once

#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kivo::shell {

// The object, when the text is one object whose values are strings, null, true or false, each
// key given once, with no \u escape: read in one pass over each string instead of a character
// at a time. None for anything else, including text that is not JSON at all: the JSON library
// reads that as it always does, and says what is wrong with it. What this answers is the value
// the library reads from the same text.
std::optional<nlohmann::ordered_json> parse_flat_object(std::string_view text);

}  // namespace kivo::shell
