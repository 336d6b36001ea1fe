// The link handles kept for the published copy they were derived from.
#include "handles_cache.hpp"

#include <algorithm>

#include "kivo/core/board/json_text.hpp"

namespace kivo::desktop {

namespace {

// The same copy: a weak pointer keeps its control block, so no later copy can share it.
bool same_copy(const std::weak_ptr<const core::AppState>& kept,
               const std::shared_ptr<const core::AppState>& board) {
  return !kept.owner_before(board) && !board.owner_before(kept) && !kept.expired();
}

}  // namespace

std::shared_ptr<const LinkHandles> HandlesCache::of(
    const std::shared_ptr<const core::AppState>& board) {
  std::lock_guard lock(mutex_);
  if (handles_ && same_copy(board_, board)) return handles_;
  const auto& tasks = board->tasks;
  const bool same_sources =
      handles_ && sources_.size() == tasks.size() &&
      std::equal(tasks.begin(), tasks.end(), sources_.begin(), [](const auto& t, const Source& s) {
        return t.id == s.id && t.title == s.title && t.created_at == s.created_at;
      });
  if (same_sources) {
    board_ = board;
    return handles_;
  }
  std::vector<Source> sources;
  sources.reserve(tasks.size());
  for (const auto& t : tasks) sources.push_back({t.id, t.title, t.created_at});
  auto handles = std::make_shared<LinkHandles>();
  handles->by_task = core::link_handles(tasks, bases_);
  core::JsonText w(64 + handles->by_task.size() * 48);
  w.begin_object();  // {} when empty
  for (const auto& [id, handle] : handles->by_task) {
    w.key(id);
    w.string(handle);
  }
  w.end_object();
  handles->text = std::move(w).take();
  handles_ = std::move(handles);
  sources_ = std::move(sources);
  board_ = board;
  return handles_;
}

}  // namespace kivo::desktop
