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
  owed.pieces.push_back(Piece{std::move(paste), 0, ticket});
  (void)push(terminal_id, owed, Clock::now());
  if (owed.empty()) owed_.erase(terminal_id);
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
  // One write of what is next: true when all of it went in.
  auto write = [&](std::string_view bytes, std::size_t& written) -> std::optional<bool> {
    auto put = pty::write_now_to_session(*sessions_, terminal_id, bytes.substr(written));
    if (!put) return std::nullopt;
    if (*put > 0) owed.stuck_since.reset();
    written += *put;
    return written == bytes.size();
  };
  for (;;) {
    const bool between_pastes = owed.pieces.empty() || owed.pieces.front().written == 0;
    std::optional<bool> done;
    if (between_pastes && !owed.enters.empty() && *owed.enters.begin() <= now) {
      std::size_t written = 0;
      done = write("\r", written);
      if (done && *done) owed.enters.erase(owed.enters.begin());
    } else if (!owed.pieces.empty()) {
      Piece& piece = owed.pieces.front();
      done = write(piece.bytes, piece.written);
      if (done && *done) {
        if (piece.ticket) {
          piece.ticket->settle(TypingTicket::State::typed);
          owed.enters.insert(now + paste_enter_delay);
        }
        owed.pieces.pop_front();
      }
    } else {
      // Only Enters not due yet.
      owed.stuck_since.reset();
      if (owed.enters.empty()) return std::nullopt;
      return *owed.enters.begin();
    }
    if (!done) {  // the terminal is gone
      drop(owed, true);
      return std::nullopt;
    }
    if (*done) continue;
    // The terminal takes no more now.
    if (!owed.stuck_since) owed.stuck_since = now;
    if (now - *owed.stuck_since >= durations().typing_stall) {
      drop(owed, false);
      if (owed.empty()) return std::nullopt;
      owed.stuck_since = now;
    }
    return now + typing_retry;
  }
}

void TypingQueue::drop(Owed& owed, bool closed) {
  // A paste that went in only in part still needs its end marker, or the terminal stays in
  // paste mode and takes the user's next keys as pasted text.
  const bool begun =
      !owed.pieces.empty() && owed.pieces.front().ticket && owed.pieces.front().written > 0;
  for (Piece& piece : owed.pieces)
    if (piece.ticket) piece.ticket->settle(TypingTicket::State::failed);
  owed.pieces.clear();
  owed.enters.clear();
  owed.stuck_since.reset();
  if (begun && !closed) owed.pieces.push_back(Piece{std::string(paste_end), 0, nullptr});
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
      it = it->second.empty() ? owed_.erase(it) : std::next(it);
    }
    if (next) {
      changed_.wait_until(lock, *next);
    } else {
      changed_.wait(lock);
    }
  }
}

}  // namespace kivo::desktop
