// Note names and entries: which names count as notes, and how a note is shown to the page.
#pragma once

#include <string>
#include <string_view>

#include "kivo/base/result.hpp"
#include "kivo/core/exec/folder_target.hpp"
#include "table/args.hpp"

namespace kivo::desktop {

// The longest note name, in bytes of UTF-8.
inline constexpr std::size_t note_name_limit = 120;

// A note as the page sees it: its file name as in the folder, and its full path as seen inside
// the project's location (a Linux path for a WSL project, not the share's form). The path is the
// note's identity on the page.
struct NoteEntry {
  std::string name;
  std::string path;

  bool operator==(const NoteEntry&) const = default;
};

// {"name", "path"}, in this order.
Json note_entry_json(const NoteEntry& entry);

// The name without Unicode white space at its ends, when that is 1 to 120 bytes of valid UTF-8,
// does not begin with ".", holds no control character (U+0000 to U+001F, U+007F to U+009F) nor
// any of " * / : < > ? \ |, and its Unicode lower-case form ends in ".md". Else "MD_NAME".
Result<std::string> check_note_name(std::string_view name);

// The entry of a note of the folder: the folder path without trailing "/" and "\", the
// location's separator ("\" for Windows, "/" otherwise), then the name.
NoteEntry note_path(const core::FolderTarget& target, std::string_view name);

}  // namespace kivo::desktop
