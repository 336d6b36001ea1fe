// Whether a folder may have changed since it was last listed, from its metadata alone: adding,
// removing or renaming an entry sets the folder's modification and status-change times, so a
// folder that shows the same serial number and times as before holds the same entries, provided
// those times were already in the past when it was looked at. A time taken in the same tick of
// the filesystem's clock as the look (whole seconds on some filesystems) may be shared by a change
// made just after it; such a folder is listed again until its times are old enough.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <optional>

#include "app/bus_state.hpp"

namespace kivo::desktop {

// How far in the past a folder's times must lie at the look for an equal stamp to prove that
// nothing changed since: beyond the coarsest timestamps in use (two seconds) and a clock tick.
inline constexpr std::int64_t folder_settled_ns = 3'000'000'000;

// The stamp of a folder whose metadata is `st`, looked at `looked_ns` (Unix nanoseconds).
FolderStamp folder_stamp(const struct stat& st, std::int64_t looked_ns);

// The stamp of the folder at `path` (followed when it is a link) as of now; none when it cannot
// be read.
std::optional<FolderStamp> stamp_folder(const char* path);

// Unix nanoseconds of the system clock.
std::int64_t unix_now_ns();

// True when `now` shows the folder unchanged since `before` was taken, i.e. it holds the entries
// it held then: the same serial number and times, those times settled when `before` was looked at.
bool folder_unchanged(const FolderStamp& before, const FolderStamp& now);

}  // namespace kivo::desktop
