// The queues of bytes typed into terminals and the thread that writes them as the terminals
// take them.
#include "bus/typing_queue.hpp"

#include <system_error>

#include "crash/thread_names.hpp"
#include "kivo/base/durations.hpp"

namespace kivo::desktop {

namespace {

constexpr std::string_view paste_start = "\x1b[200~";
constexpr std::string_view paste_end = "\x1b[201~";

}  // namespace

std::shared_ptr<const TypingTicket> TypingQueue::type(const std::string& terminal_id,
                                                      std::string_view text) {
  std::string paste;
  paste.reserve(paste_start.size() + text.size() + paste_end.size());
  paste.append(paste_start).append(text).append(paste_end);
  auto ticket = std::make_shared<TypingTicket>();
  std::lock_guard lock(mutex_);
  if (stopping_) {
    ticket->settle(TypingTicket::State::failed);
    return ticket;
  }
  Owed& owed = owed_[terminal_id];
  owed.pieces.push_back(Piece{std::move(paste), 0, ticket, false, std::nullopt});
  owed.pieces.push_back(Piece{"\r", 0, nullptr, true, std::nullopt});
  (void)push(terminal_id, owed, Clock::now());
  if (owed.pieces.empty()) owed_.erase(terminal_id);
  if (!owed_.empty()) {
    if (!started_) {
      try {
        thread_ = spawn_named_thread("bus-typing", [this] { run(); });
        started_ = true;
      } catch (const std::system_error&) {
        // Without the thread nothing more goes in: what was not written now fails.
        for (auto& [id, left] : owed_) drop(left, true);
        owed_.clear();
        return ticket;
      }
    }
    changed_.notify_all();
  }
  return ticket;
}

std::optional<TypingQueue::Clock::time_point> TypingQueue::push(const std::string& terminal_id,
                                                                Owed& owed, Clock::time_point now) {
  while (!owed.pieces.empty()) {
    Piece& piece = owed.pieces.front();
    if (piece.enter && (!piece.due || now < *piece.due)) {
      owed.stuck_since.reset();
      return piece.due;
    }
    auto put = pty::write_now_to_session(*sessions_, terminal_id,
                                         std::string_view(piece.bytes).substr(piece.written));
    if (!put) {
      drop(owed, true);
      return std::nullopt;
    }
    if (*put > 0) {
      piece.written += *put;
      owed.stuck_since.reset();
    }
    if (piece.written < piece.bytes.size()) {
      if (!owed.stuck_since) owed.stuck_since = now;
      if (now - *owed.stuck_since >= durations().typing_stall) {
        drop(owed, false);
        if (owed.pieces.empty()) return std::nullopt;
        owed.stuck_since = now;
      }
      return now + typing_retry;
    }
    const bool was_paste = piece.ticket != nullptr;
    if (piece.ticket) piece.ticket->settle(TypingTicket::State::typed);
    owed.pieces.pop_front();
    if (was_paste && !owed.pieces.empty() && owed.pieces.front().enter)
      owed.pieces.front().due = now + paste_enter_delay;
  }
  owed.stuck_since.reset();
  return std::nullopt;
}

void TypingQueue::drop(Owed& owed, bool closed) {
  // A paste that went in only in part still needs its end marker, or the terminal stays in
  // paste mode and takes the user's next keys as pasted text.
  const bool begun =
      !owed.pieces.empty() && owed.pieces.front().ticket && owed.pieces.front().written > 0;
  for (Piece& piece : owed.pieces)
    if (piece.ticket) piece.ticket->settle(TypingTicket::State::failed);
  owed.pieces.clear();
  owed.stuck_since.reset();
  if (begun && !closed) owed.pieces.push_back(Piece{std::string(paste_end), 0, nullptr, false, {}});
}

void TypingQueue::stop() {
  std::thread thread;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    for (auto& [id, owed] : owed_) drop(owed, true);
    owed_.clear();
    thread = std::move(thread_);
    changed_.notify_all();
  }
  if (thread.joinable()) thread.join();
}

void TypingQueue::run() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    const auto now = Clock::now();
    std::optional<Clock::time_point> next;
    for (auto it = owed_.begin(); it != owed_.end();) {
      auto again = push(it->first, it->second, now);
      if (again && (!next || *again < *next)) next = again;
      it = it->second.pieces.empty() ? owed_.erase(it) : std::next(it);
    }
    if (next) {
      changed_.wait_until(lock, *next);
    } else {
      changed_.wait(lock);
    }
  }
}

}  // namespace kivo::desktop
