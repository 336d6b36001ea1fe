// The file work of the notes commands on a folder this process opens: reading a note whole,
// writing it whole through a temporary file, creating an empty one under a free name, renaming
// one, and deleting one that is empty. Names passed in are checked names.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "kivo/base/result.hpp"

namespace kivo::desktop {

// The largest note that is read, in bytes.
inline constexpr std::size_t note_read_limit = 5'242'880;
// How many names md_create tries: the stem, then "-2" up to "-200".
inline constexpr int note_create_attempts = 200;

struct NoteText {
  std::string text;
  std::optional<std::string> stamp;
};

// The note's text with the stamp of the file it came from, taken before reading, so that a
// change made meanwhile shows as a changed stamp. Opened without following a link and without
// waiting on a pipe; only a regular file is read. "MD_GONE" when there is no such file; "MD_IO"
// for a link, anything but a regular file, a failed read, or more than note_read_limit bytes;
// "MD_ENCODING" for bytes that are not valid UTF-8.
Result<NoteText> read_note(const std::string& folder, const std::string& name);

// Writes the text as the note's whole content and answers the stamp of the file written. With
// `expected`, a note whose stamp is present and differs answers "MD_CHANGED" and nothing is
// written. The bytes go to a hidden temporary file beside the note, flushed, then renamed over
// it, and the folder is flushed: a failed or cut-off write leaves the old note whole. The note
// keeps its mode. "MD_GONE" when the folder is not a folder (none is made); "MD_IO" when the
// note is a link or not a regular file, or the write fails.
Result<std::string> write_note(const std::string& folder, const std::string& name,
                               std::string_view text, const std::optional<std::string>& expected);

// Creates an empty note under the first free name of the stem: "<stem>.md", then "<stem>-2.md"
// up to "<stem>-200.md" (the stem cut at a character boundary where the name would pass 120
// bytes). Answers the name. "MD_GONE" when the folder is not a folder, "MD_EXISTS" when no name
// is free, "MD_IO" for any other failure.
Result<std::string> create_note(const std::string& folder, const std::string& stem);

// Renames the note `from` to `to`; `from_as_sent` is the name before its check. A change of
// letter case only may rename a file onto itself (a folder that ignores case), never onto
// another note; any other rename never replaces what is there. "MD_EXISTS" when `to` is taken
// (or equals `from`), "MD_IO" when the rename fails.
Status rename_note(const std::string& folder, std::string_view from_as_sent,
                   const std::string& from, const std::string& to);

// Deletes the note when it is a regular file of 0 bytes; every failure is ignored.
void discard_if_empty(const std::string& folder, const std::string& name);

}  // namespace kivo::desktop
