// Renames that keep what is there: moving a file to a name without replacing what holds it, and
// flushing the folder of a rename so that it survives a power cut.
#pragma once

#include <filesystem>

#include "kivo/base/result.hpp"

namespace kivo::base {

// Renames without replacing anything: EEXIST when the new name is taken. A file system without
// that kind of rename gets a hard link and an unlink, which never replace either. Answers 0, or
// the errno of the failure.
[[nodiscard]] int rename_no_replace(const std::filesystem::path& from,
                                    const std::filesystem::path& to);

// Flushes a folder, so that a rename or a new file in it survives a power cut (an empty path is
// the working folder). File systems that cannot flush a folder answer EINVAL; there is nothing
// more to do then. Fails with the system's text of the error.
[[nodiscard]] Status sync_folder(const std::filesystem::path& folder);

}  // namespace kivo::base
