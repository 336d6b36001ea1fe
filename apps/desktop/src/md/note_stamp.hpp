// The note stamp: what the page hands back with a write so that a note changed by anyone else
// since its last read or write is not overwritten.
//
// The stamp is the file's last-write time in whole nanoseconds since 1970 (decimal, without
// leading zeros; "0" for a time before 1970), then its size, device and inode, joined by "-".
// The time alone misses an outside write within one tick of the file system's clock; the size
// catches one of another length, the device and inode one that replaced the file. Stamps are
// only ever compared for equality.
#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>

namespace kivo::desktop {

// The stamp of a file's metadata.
std::string stamp_of(const struct stat& st);

// The stamp of the file at a path (links followed), or none when its metadata cannot be read.
std::optional<std::string> note_stamp(const std::string& path);

}  // namespace kivo::desktop
