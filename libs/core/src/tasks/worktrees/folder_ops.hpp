// The folder operations of task worktrees in any location: creating a task folder, removing an
// empty one, and the test that a folder is a task folder that may be removed with its content.
#pragma once

#include <string>

#include "kivo/base/result.hpp"
#include "kivo/core/board/location.hpp"

namespace kivo::core::detail {

// The folder with every missing parent; the system's error text.
Status make_folders(const Location& at, const std::string& folder);

enum class Made { made, exists };
// The folder alone (its parent must exist): made, or exists when something is already there.
Result<Made> make_folder(const Location& at, const std::string& folder);

// Removes the folder when it is empty; errors are ignored.
// True when the folder was there, empty, and is gone now.
bool remove_empty_folder(const Location& at, const std::string& folder);

// Whether the folder may be removed with everything in it: it lies two levels below <home>/kivo
// or <home>/kivo-tasks of the location, its last two names are plain names, and the location's
// project folder is neither the folder, nor its parent or grandparent, nor inside it; the same
// once links are resolved when the folder exists. A folder that does not exist passes on its
// text alone (nothing of it can be removed). False when the text alone rules it out; an error
// (the cause) when the text passes but the folder on disk cannot be confirmed: the distribution
// does not answer, the folder cannot be examined, or a link leads it somewhere else.
Result<bool> check_task_folder(const Location& at, const std::string& folder);

// Removes the folder with everything in it when check_task_folder holds (checked and removed in one
// step inside WSL). Errors are ignored.
void remove_task_folder(const Location& at, const std::string& folder);

}  // namespace kivo::core::detail
