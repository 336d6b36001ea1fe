// The shared board's copies, its change under the lock and the saves that follow a change.
#include "kivo/core/board/shared_board.hpp"

namespace kivo::core {

namespace {

// Lets a published copy go: kept as the spare when there is none (and the board still stands),
// freed otherwise.
template <class Spare>
struct KeepAsSpare {
  std::weak_ptr<Spare> spare;
  void operator()(const AppState* copy) const {
    std::unique_ptr<AppState> owned(const_cast<AppState*>(copy));  // made as a plain AppState
    if (const std::shared_ptr<Spare> kept = spare.lock()) {
      std::lock_guard lock(kept->mutex);
      if (!kept->copy) kept->copy = std::move(owned);
    }
  }
};

}  // namespace

// The loaded board is read long before anything changes it, so it is first published without
// a copy (a board of thousands of tasks takes milliseconds to copy); the first lock copies it.
SharedBoard::SharedBoard(AppState state, StateWriter writer) : writer_(std::move(writer)) {
  published_ = std::shared_ptr<const AppState>(new AppState(std::move(state)),
                                               KeepAsSpare<SpareCopy>{spare_copy_});
}

void SharedBoard::take_state() {
  if (state_taken_) return;
  state_ = *published_;
  state_taken_ = true;
}

AppState SharedBoard::snapshot() {
  std::lock_guard lock(mutex_);
  take_state();
  return state_;
}

std::shared_ptr<const AppState> SharedBoard::published() {
  std::lock_guard lock(mutex_);
  if (!published_) {
    std::unique_ptr<AppState> copy;
    {
      std::lock_guard spare(spare_copy_->mutex);
      copy = std::move(spare_copy_->copy);
    }
    if (copy) {
      *copy = state_;
    } else {
      copy = std::make_unique<AppState>(state_);
    }
    published_ =
        std::shared_ptr<const AppState>(copy.release(), KeepAsSpare<SpareCopy>{spare_copy_});
  }
  return published_;
}

Status SharedBoard::change(const std::function<bool(AppState&)>& change) {
  Guard board = lock();
  if (!change(board.state())) return {};
  return board.save();
}

bool SharedBoard::wait_for_change(std::stop_token stop) {
  std::unique_lock lock(changes_mutex_);
  if (!changed_.wait(lock, stop, [&] { return changes_ != changes_seen_; })) return false;
  changes_seen_ = changes_;
  return true;
}

Status SharedBoard::save_and_release(std::unique_lock<std::mutex>& board_lock) {
  assert(board_lock.owns_lock());
  SaveTicket ticket;
  {
    // Queued under the board lock, so the queue holds the changes in the order they were made
    // and the newest bytes always hold every change queued before them.
    std::shared_ptr<const std::string> text = writer_.write(state_, lists_changed_);
    lists_changed_ = ListsChanged{false, false, false};
    std::lock_guard queue(save_mutex_);
    queued_text_ = std::move(text);
    queued_.push_back(&ticket);
  }
  board_lock.unlock();
  {
    std::lock_guard changes(changes_mutex_);
    ++changes_;
  }
  changed_.notify_all();

  std::unique_lock queue(save_mutex_);
  while (!ticket.done) {
    if (flushing_) {
      saved_.wait(queue);
      continue;
    }
    // No save is running: this change writes out the newest bytes for everyone queued.
    flushing_ = true;
    const std::shared_ptr<const std::string> text = std::move(queued_text_);
    queued_text_.reset();
    std::vector<SaveTicket*> carried = std::move(queued_);
    queued_.clear();
    queue.unlock();
    Status status = persist(*text);
    queue.lock();
    for (SaveTicket* t : carried) {
      t->status = status;
      t->done = true;
    }
    flushing_ = false;
    saved_.notify_all();
  }
  return std::move(ticket.status);
}

}  // namespace kivo::core
