// Files that are made new and written whole: never opened through a link planted under their
// name, never replacing what is already there. The temporary file written beside a target
// before a rename puts it in place is one; a backup is another.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <string_view>

namespace kivo::base {

// Whether the bytes are flushed to the disk before the file is closed.
enum class Flush { no, yes };

// Whether `mode` is taken as the process's file-creation mask leaves it, or as it stands (the
// mode of a file that the new one replaces).
enum class ModeBits { masked, exact };

// What the written file turned out to be (its metadata once written and flushed, before it is
// closed), for a caller that must know its own file apart from one put there later.
struct Written {
  struct stat st {};
};

// Creates `path` as a new file (O_CREAT | O_EXCL | O_NOFOLLOW: any file, folder or link of that
// name fails with EEXIST) with `mode`, writes all of `bytes`, flushes when asked, and closes
// it. A file that this call created and could not finish is removed. Answers 0, or the errno
// of the failure. `written`, when given, receives the file's metadata.
[[nodiscard]] int write_new_file(const std::filesystem::path& path, std::string_view bytes,
                                 mode_t mode, Flush flush, ModeBits bits = ModeBits::masked,
                                 Written* written = nullptr);
// write_new_file of the file `name` in the open folder `folder` (a name relative to it).
[[nodiscard]] int write_new_file_at(int folder, const char* name, std::string_view bytes,
                                    mode_t mode, Flush flush, ModeBits bits = ModeBits::masked,
                                    Written* written = nullptr);

// The temporary file beside a target, written new as write_new_file does; whatever is left under
// its name (the file of a run that ended before its rename, or a link somebody planted there) is
// removed and the file written again. Answers 0, or the errno of the failure.
[[nodiscard]] int write_temp_file(const std::filesystem::path& path, std::string_view bytes,
                                  mode_t mode, Flush flush, ModeBits bits = ModeBits::masked,
                                  Written* written = nullptr);

}  // namespace kivo::base
