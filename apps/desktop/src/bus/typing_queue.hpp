// TypingQueue: what Kivo types into terminals (pastes and the Enter of each) that they have not
// taken yet, one queue per terminal, written without ever waiting on a program; owned by App.
//
// A paste is queued whole behind what its terminal still owes and written as far as the
// terminal takes it at once; the thread "bus-typing" writes the rest as the terminal takes it
// (it looks every typing_retry while bytes wait) and presses the paste's Enter, a lone "\r",
// paste_enter_delay after the paste's last byte went in, between two pastes (another paste may
// go in before it, as a user may paste twice). Bytes go in queue order, each once.
// Each paste ends in one of three ways:
//   - typed: its last byte was written;
//   - failed, its terminal closed (a write answers an error): the terminal's queue is dropped;
//   - failed, its terminal took nothing for durations().typing_stall while bytes waited: the
//     terminal's queue is dropped, and when a paste was begun, its end marker is queued so that
//     the terminal leaves paste mode once it reads again.
//
// Lifecycle: idle -> running (the first paste starts the thread) -> stopped (stop(), at exit),
// never back. stop() drops every queue (their pastes fail) and joins the thread; a paste typed
// after it fails at once.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>

#include "kivo/pty/session.hpp"

namespace kivo::desktop {

// How long after a paste's last byte its Enter is pressed.
inline constexpr std::chrono::milliseconds paste_enter_delay{350};
// How often a terminal that owes bytes is offered them again.
inline constexpr std::chrono::milliseconds typing_retry{50};

// The fate of one paste; read from any thread.
class TypingTicket {
 public:
  enum class State { queued, typed, failed };
  explicit TypingTicket(State state = State::queued) : state_(state) {}
  State state() const { return state_.load(std::memory_order_acquire); }
  void settle(State state) { state_.store(state, std::memory_order_release); }

 private:
  std::atomic<State> state_;
};

class TypingQueue {
 public:
  explicit TypingQueue(std::shared_ptr<pty::SessionRegistry> sessions)
      : sessions_(std::move(sessions)) {}
  ~TypingQueue() { stop(); }
  TypingQueue(const TypingQueue&) = delete;
  TypingQueue& operator=(const TypingQueue&) = delete;

  // Queues the text framed as a bracketed paste (ESC "[200~" before, ESC "[201~" after) and
  // its Enter for the terminal, and writes what the terminal takes now. The ticket is typed
  // already when the terminal took the whole paste.
  std::shared_ptr<const TypingTicket> type(const std::string& terminal_id, std::string_view text);

  // Drops every queue and joins the thread. Never from the thread itself.
  void stop();

 private:
  using Clock = std::chrono::steady_clock;
  struct Piece {
    std::string bytes;
    std::size_t written = 0;
    std::shared_ptr<TypingTicket> ticket;  // a paste's; none for an end marker
  };
  struct Owed {
    std::deque<Piece> pieces;  // in order; only the front one may be written in part
    // The Enters of the pastes that went in, by when each may go: one goes when it is due and
    // no paste is half written, so it never lands inside a paste (a later paste may go first).
    std::multiset<Clock::time_point> enters;
    std::optional<Clock::time_point> stuck_since;  // nothing written since then
    bool empty() const { return pieces.empty() && enters.empty(); }
  };

  // Writes what the terminal takes of its queue; when it still owes bytes, the time it wants to
  // be looked at again. Under mutex_.
  std::optional<Clock::time_point> push(const std::string& terminal_id, Owed& owed,
                                        Clock::time_point now);
  static void drop(Owed& owed, bool closed);
  void run();

  const std::shared_ptr<pty::SessionRegistry> sessions_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, Owed> owed_;  // by terminal id, under mutex_
  bool started_ = false;              // under mutex_
  bool stopping_ = false;             // under mutex_
  std::thread thread_;
};

}  // namespace kivo::desktop
