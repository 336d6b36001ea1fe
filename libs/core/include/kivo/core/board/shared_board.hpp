// SharedBoard: the board that every command and background job reads and changes, its records
// under one lock, and the save of the whole state that every change makes. A change is written
// to bytes under the lock; the bytes are written out after the lock is released, in the order
// the changes were made, and the change answers once its bytes (or newer ones) are durable.
// Readers never wait for a flush. FileBoard is the application's, saved to state.json.
#pragma once

#include <cassert>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

#include "kivo/base/result.hpp"
#include "kivo/core/board/records.hpp"
#include "kivo/core/board/state_store.hpp"
#include "kivo/core/board/state_writer.hpp"

namespace kivo::core {

class SharedBoard {
 public:
  SharedBoard(const SharedBoard&) = delete;
  SharedBoard& operator=(const SharedBoard&) = delete;
  virtual ~SharedBoard() = default;

  // Holds the board lock until it goes or until save().
  class Guard {
   public:
    // The whole state: whatever it holds may be changed through it.
    AppState& state() {
      assert(lock_.owns_lock() && "the board was read after its save released the lock");
      board_.lists_changed_ = ListsChanged{};
      return board_.state_;
    }
    AppState* operator->() { return &state(); }
    // The settings alone, for a change of nothing else: the save that follows then reuses the
    // bytes of every list without comparing their records with the ones written before.
    Settings& settings() {
      assert(lock_.owns_lock() && "the board was read after its save released the lock");
      return board_.state_.settings;
    }
    // Writes the whole state to bytes under the lock, releases the lock and answers once those
    // bytes (or a later change's) are durable; the error is the save's text. The guard gives no
    // access to the board afterwards: read what the answer needs before saving.
    Status save() { return board_.save_and_release(lock_); }

   private:
    friend class SharedBoard;
    // Whoever holds the lock may change the board, so the published copy is dropped.
    explicit Guard(SharedBoard& board) : lock_(board.mutex_), board_(board) {
      board_.take_state();
      board_.published_.reset();
    }

    std::unique_lock<std::mutex> lock_;
    SharedBoard& board_;
  };

  Guard lock() { return Guard(*this); }

  // A copy of the whole board, taken under the lock.
  AppState snapshot();

  // The board as it stood after the last lock was released, shared and never changed: one copy
  // serves every reader until the board is locked again.
  std::shared_ptr<const AppState> published();

  // Runs `change` under the lock; when it answers true the whole state is saved as save() does
  // and the save's status is answered.
  Status change(const std::function<bool(AppState&)>& change);

  // Waits until a change has been saved (its lock released, its bytes queued) since this last
  // answered, answering true at once when one has; false once `stop` is requested. For the one
  // thread that makes the next published copy while the change's bytes are flushed.
  bool wait_for_change(std::stop_token stop);

 protected:
  // `writer`: the kept bytes of a save of `state` made before, if any. `state` is published as
  // it is; the board's own copy is made when it is first locked.
  explicit SharedBoard(AppState state, StateWriter writer = {});

 private:
  // Writes the whole state's bytes (write_app_state) durably. Runs without the board lock, for
  // one save at a time, in the order of the changes; a run may carry the bytes of several
  // changes made meanwhile, the newest only.
  virtual Status persist(const std::string& text) = 0;

  // A change waiting for its bytes to be durable.
  struct SaveTicket {
    bool done = false;
    Status status;
  };

  Status save_and_release(std::unique_lock<std::mutex>& board_lock);
  // Under mutex_: state_ copied from the first published copy, once, before it is first used.
  void take_state();

  std::mutex mutex_;
  AppState state_;
  bool state_taken_ = false;  // under mutex_: until then the board is its published copy
  StateWriter writer_;        // under mutex_: the last bytes written, reused for unchanged records
  // Under mutex_: the lists that may differ from the ones writer_ wrote last (every list until
  // the first save, and after any access to the whole state).
  ListsChanged lists_changed_;
  // The loaded board until the first lock; after a lock, none until asked for.
  std::shared_ptr<const AppState> published_;
  // A published copy that nobody holds any more, kept for the next one: the board assigned over
  // it reuses its strings and lists instead of allocating them all again.
  struct SpareCopy {
    std::mutex mutex;
    std::unique_ptr<AppState> copy;
  };
  const std::shared_ptr<SpareCopy> spare_copy_ = std::make_shared<SpareCopy>();

  // How many saves were queued, and how many of them wait_for_change has answered for.
  std::mutex changes_mutex_;
  std::condition_variable_any changed_;
  std::uint64_t changes_ = 0;
  std::uint64_t changes_seen_ = 0;

  // The saves still owed. The newest bytes wait in `queued_text_` with every change they hold;
  // whichever waiting change finds no flush running writes them out and wakes the others.
  std::mutex save_mutex_;
  std::condition_variable saved_;
  bool flushing_ = false;
  std::shared_ptr<const std::string> queued_text_;
  std::vector<SaveTicket*> queued_;
};

// The application's board, saved to its state file (see persist_state).
class FileBoard final : public SharedBoard {
 public:
  FileBoard(StateFile file, AppState state)
      : SharedBoard(std::move(state), file.take_writer()), file_(std::move(file)) {}

 private:
  Status persist(const std::string& text) override { return persist_state_text(file_, text); }

  StateFile file_;  // used by one save at a time
};

}  // namespace kivo::core
