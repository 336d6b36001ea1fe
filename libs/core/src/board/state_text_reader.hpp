// Reading state.json straight from its text into the records, without a JSON tree.
#pragma once

#include <optional>
#include <string_view>

#include "kivo/core/board/records.hpp"

namespace kivo::core {

// The state of a text that the strict reader accepts, read in one pass. It never accepts a text
// that the tree reader refuses, and it reads what it accepts into the same records; a text it
// does not read (a refusal, or a rare form it leaves to the tree reader, such as a location whose
// kind is not its first key) gives none, and the caller reads it through the tree, which also
// gives the refusal its words.
std::optional<AppState> read_app_state_text(std::string_view text);

}  // namespace kivo::core
