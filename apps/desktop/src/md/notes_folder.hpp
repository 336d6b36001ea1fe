// The notes folder of a call: a project's folder, or a started task's folder, found on the board.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "kivo/base/result.hpp"
#include "kivo/core/board/records.hpp"
#include "kivo/core/exec/folder_target.hpp"

namespace kivo::desktop {

struct App;

struct NotesFolder {
  // The folder as the Windows side opens it (the \\wsl.localhost\<distro>\… form for a project
  // inside WSL, the path itself otherwise).
  std::string openable;
  // The project's location with the folder path as seen inside that location.
  core::FolderTarget target;

  bool operator==(const NotesFolder&) const = default;
};

// The folder of the project, or of the task when `task_id` is given (found among all tasks; its
// project is not compared). "MD_GONE" for a project or task not on the board, "MD_NOT_STARTED"
// for a task still written down as a draft. The folder itself is not looked at.
Result<NotesFolder> notes_folder(const core::AppState& state, std::string_view project_id,
                                 const std::optional<std::string>& task_id);
// The same on the application's board, which is read only while the folder is looked up.
Result<NotesFolder> notes_folder(App& app, std::string_view project_id,
                                 const std::optional<std::string>& task_id);

// The folder as this process opens it, or none for a path it cannot open here (a Windows path:
// opened as it stands, it would name a file below the working folder).
std::optional<std::string> local_folder(const NotesFolder& folder);

}  // namespace kivo::desktop
