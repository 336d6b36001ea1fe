// The terminal registry's operations used by the commands and by start-up and shutdown.
#include "terminals.hpp"

#include <fmt/format.h>

namespace kivo::desktop {

std::string terminal_not_open_error(std::string_view id) {
  return fmt::format("terminal {} is not open", id);
}

std::shared_ptr<TerminalSession> find_session(TerminalRegistry& registry, std::string_view id) {
  auto it = registry.sessions.find(id);
  return it == registry.sessions.end() ? nullptr : it->second;
}

void kill_all_sessions(TerminalRegistry& registry) {
  std::lock_guard lock(registry.sessions_mutex);
  for (auto& [id, session] : registry.sessions) session->close();
}

Status write_to_session(TerminalRegistry& registry, std::string_view id, std::string_view bytes) {
  std::shared_ptr<TerminalSession> session;
  {
    std::lock_guard lock(registry.sessions_mutex);
    session = find_session(registry, id);
  }
  if (!session) return fail(terminal_not_open_error(id));
  return session->write(bytes);
}

void record_closed_before_open(TerminalRegistry& registry, std::string id) {
  // Called with sessions_mutex held.
  std::lock_guard lock(registry.closed_mutex);
  if (registry.closed_before_open.size() > closed_before_open_limit)
    registry.closed_before_open.clear();
  registry.closed_before_open.insert(std::move(id));
}

}  // namespace kivo::desktop
