// Folders and files under the per-user .kivo folder, reached without ever following a link.
//
// Agents can write under .kivo (their bus folder above all), so a folder or a file there may be
// a symbolic link planted to send Kivo's writes or deletions somewhere else. Every function here
// starts at the .kivo folder itself (the one path that is followed: it is checked when it is
// found) and opens each folder below it with O_NOFOLLOW | O_DIRECTORY relative to the one
// before. A link or a file standing where one of Kivo's folders belongs is removed (the link
// itself, never what it names) and the folder is made afresh; files are written through a
// temporary file and a rename, so a link under a file's name is replaced, never written through;
// entries are removed relative to their folder (unlinkat), never through a path.
//
// `kivo` is the .kivo folder as Kivo's own process opens it (KivoDir::openable); `rel` is a path
// below it written with "/" ("bus/<task id>/out").
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "kivo/base/result.hpp"
#include "kivo/core/exec/process.hpp"

namespace kivo::core {

// Whether a file written whole gets the execute bits beside each of its read bits.
enum class FileMode { plain, executable };

// Makes every folder of `rel` that is missing, replacing a link or a file in a folder's place.
// The bus carries the terminals' tokens and the agents' messages, and pasted images show
// whatever was on the user's screen: "bus" and "paste", and every folder below them, are private
// (0700, also set on one that already exists); other folders get the umask's mode.
Status make_kivo_folders(std::string_view kivo, std::string_view rel);

// The folder `rel`, made as make_kivo_folders does, held open for work relative to it (openat,
// unlinkat), so that nothing put in its place afterwards is followed.
Result<UniqueFd> open_kivo_folder(std::string_view kivo, std::string_view rel);

// Writes `bytes` as the whole file `rel` (its folders made as make_kivo_folders does): a
// temporary file in the same folder, flushed, renamed over the name.
Status write_kivo_file(std::string_view kivo, std::string_view rel, std::string_view bytes,
                       FileMode mode = FileMode::plain);

// The bytes of the regular file `rel`; none when it is missing, a link, not a regular file, or
// cannot be read.
std::optional<std::string> read_kivo_file(std::string_view kivo, std::string_view rel);

// Removes the file (or link) `rel`; a folder under that name stays. Its folders are made as
// make_kivo_folders does. Failures are ignored.
void remove_kivo_file(std::string_view kivo, std::string_view rel);

// Removes every entry of the folder `rel` (made as make_kivo_folders does), folders with what
// they hold, links as links. Failures are ignored.
void empty_kivo_folder(std::string_view kivo, std::string_view rel);

}  // namespace kivo::core
