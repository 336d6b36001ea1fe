// The error codes of the notes commands: each failure answers exactly one of these texts, which
// the page translates.
#pragma once

#include <string_view>

namespace kivo::desktop {

// The project, the task, the notes folder or the note is not there.
inline constexpr std::string_view md_gone = "MD_GONE";
// The task has not been started, so it has no folder yet.
inline constexpr std::string_view md_not_started = "MD_NOT_STARTED";
// The note name fails the name check.
inline constexpr std::string_view md_name = "MD_NAME";
// A note with the target name exists, or no free name was found.
inline constexpr std::string_view md_exists = "MD_EXISTS";
// A read, write, create or rename failed, or the note is too large to read.
inline constexpr std::string_view md_io = "MD_IO";
// The note is not valid UTF-8.
inline constexpr std::string_view md_encoding = "MD_ENCODING";
// The note changed since the stamp the caller last saw.
inline constexpr std::string_view md_changed = "MD_CHANGED";

}  // namespace kivo::desktop
