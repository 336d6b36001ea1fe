// Listing the notes of a folder.
#pragma once

#include <string>
#include <vector>

#include "kivo/base/result.hpp"

namespace kivo::desktop {

// The note file names directly in the folder (a path this process opens), sorted: regular files
// only (links and folders left out, judged without following links), names of valid UTF-8 that
// pass the note-name check as they stand (a name with white space at an end would be trimmed to
// another file by the commands, so it is left out too). The sort is stable on the Unicode
// lower-case form, compared byte by byte; equal forms keep the folder's order. "MD_GONE" when
// the folder cannot be opened for listing.
Result<std::vector<std::string>> list_notes(const std::string& folder);

}  // namespace kivo::desktop
