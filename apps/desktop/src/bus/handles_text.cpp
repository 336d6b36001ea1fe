// The snapshot's handles text, kept for the published copy it was derived from.
#include "handles_text.hpp"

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

std::shared_ptr<const std::string> HandlesText::of(
    const std::shared_ptr<const core::AppState>& board) {
  std::lock_guard lock(mutex_);
  if (text_ && same_copy(board_, board)) return text_;
  const auto& tasks = board->tasks;
  const bool same_sources =
      text_ && sources_.size() == tasks.size() &&
      std::equal(tasks.begin(), tasks.end(), sources_.begin(), [](const auto& t, const Source& s) {
        return t.id == s.id && t.title == s.title && t.created_at == s.created_at;
      });
  if (same_sources) {
    board_ = board;
    return text_;
  }
  std::vector<Source> sources;
  sources.reserve(tasks.size());
  for (const auto& t : tasks) sources.push_back({t.id, t.title, t.created_at});
  const auto handles = core::link_handles(tasks, bases_);
  core::JsonText w(64 + handles.size() * 48);
  w.begin_object();  // {} when empty
  for (const auto& [id, handle] : handles) {
    w.key(id);
    w.string(handle);
  }
  w.end_object();
  text_ = std::make_shared<const std::string>(std::move(w).take());
  sources_ = std::move(sources);
  board_ = board;
  return text_;
}

}  // namespace kivo::desktop
