// Dropping the link bus's entries of tasks and links that left the board.
#include "bus_prune.hpp"

#include <set>
#include <string>

namespace kivo::desktop {

void prune_bus_state(App& app, const core::AppState& board) {
  std::set<std::string> tasks;
  for (const auto& t : board.tasks) tasks.insert(t.id);
  std::set<std::string> links;
  for (const auto& l : board.links) links.insert(l.id);
  auto gone = [&](const std::string& id) { return !tasks.contains(id); };

  std::lock_guard lock(app.bus.mutex);
  BusState& bus = app.bus.value;
  std::erase_if(bus.registrations, [&](const auto& e) { return gone(e.first); });
  std::erase_if(bus.outcomes, [&](const auto& e) { return gone(e.first); });
  std::erase_if(bus.sent_counts, [&](const auto& e) { return gone(e.first); });
  std::erase_if(bus.queued_notices, [&](const auto& e) { return gone(e.first); });
  std::erase_if(bus.pending_asks,
                [&](const auto& e) { return gone(e.first) || gone(e.second.requester); });
  std::erase_if(bus.waits, [&](const BusWait& w) { return gone(w.waiter); });
  std::erase_if(bus.typing_sends, [&](const TypingSend& s) { return gone(s.requester); });
  std::erase_if(bus.link_counters, [&](const auto& e) { return !links.contains(e.first); });
  std::erase_if(bus.link_logs, [&](const auto& e) { return !links.contains(e.first); });
}

void prune_bus_state(App& app) {
  auto board = app.board.lock();
  prune_bus_state(app, board.state());
}

}  // namespace kivo::desktop
