// Finding the notes folder of a call on the board.
#include "md/notes_folder.hpp"

#include "app/app.hpp"
#include "kivo/core/board/lookups.hpp"
#include "md/codes.hpp"

namespace kivo::desktop {

Result<NotesFolder> notes_folder(const core::AppState& state, std::string_view project_id,
                                 const std::optional<std::string>& task_id) {
  const core::Project* project = core::find_project(state, project_id);
  if (!project) return fail(std::string(md_gone));
  std::string folder = project->location.path;
  if (task_id) {
    const core::Task* task = core::find_task(state, *task_id);
    if (!task) return fail(std::string(md_gone));
    if (task->draft) return fail(std::string(md_not_started));
    folder = task->worktree;
  }
  return NotesFolder{core::openable_path(project->location, folder),
                     core::folder_target(project->location, folder)};
}

Result<NotesFolder> notes_folder(App& app, std::string_view project_id,
                                 const std::optional<std::string>& task_id) {
  // The board as last published: one shared copy, the lock held only while it is taken.
  const std::shared_ptr<const core::AppState> board = app.board.published();
  return notes_folder(*board, project_id, task_id);
}

std::optional<std::string> local_folder(const NotesFolder& folder) {
  std::string path = core::local_path_of(folder.openable);
  if (!path.starts_with('/')) return std::nullopt;
  return path;
}

}  // namespace kivo::desktop
