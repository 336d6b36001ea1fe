// The session registry and the early-closed set: lookups, the terminal commands' operations on
// open sessions, closing, and waiting for every session to end.
#include <fmt/format.h>

#include "kivo/pty/session.hpp"

namespace kivo::pty {

SessionRegistry::ThreadTicket::ThreadTicket(std::shared_ptr<SessionRegistry> registry)
    : registry_(std::move(registry)) {
  std::lock_guard lock(registry_->threads_mutex_);
  ++registry_->running_threads_;
}

SessionRegistry::ThreadTicket::~ThreadTicket() {
  {
    std::lock_guard lock(registry_->threads_mutex_);
    --registry_->running_threads_;
  }
  registry_->threads_changed_.notify_all();
}

bool SessionRegistry::wait_until_idle(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    bool empty;
    {
      std::lock_guard lock(mutex);
      empty = sessions.empty();
    }
    std::unique_lock lock(threads_mutex_);
    if (empty && running_threads_ == 0) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    // A failed spawn removes its own entry without a ticket: look again now and then.
    threads_changed_.wait_for(lock, std::chrono::milliseconds(10));
  }
}

std::string terminal_not_open_error(std::string_view id) {
  return fmt::format("terminal {} is not open", id);
}

std::shared_ptr<TerminalSession> find_session(const SessionRegistry& registry,
                                              std::string_view id) {
  auto it = registry.sessions.find(id);
  return it == registry.sessions.end() ? nullptr : it->second;
}

Status check_terminal_can_open(SessionRegistry& registry, EarlyClosed& early_closed,
                               std::string_view id) {
  {
    std::lock_guard lock(registry.mutex);
    if (find_session(registry, id)) return fail(fmt::format("terminal {} is already open", id));
  }
  std::lock_guard lock(early_closed.mutex);
  if (auto it = early_closed.ids.find(id); it != early_closed.ids.end()) {
    early_closed.ids.erase(it);
    return fail(fmt::format("terminal {} was closed before it started", id));
  }
  return {};
}

Status write_to_session(SessionRegistry& registry, std::string_view id, std::string_view bytes) {
  std::shared_ptr<InputWriter> writer;
  {
    std::lock_guard lock(registry.mutex);
    if (auto session = find_session(registry, id)) writer = session->writer();
  }
  if (!writer) return fail(terminal_not_open_error(id));
  return writer->write_all(bytes);
}

Result<std::size_t> write_now_to_session(SessionRegistry& registry, std::string_view id,
                                         std::string_view bytes) {
  std::shared_ptr<InputWriter> writer;
  {
    std::lock_guard lock(registry.mutex);
    if (auto session = find_session(registry, id)) writer = session->writer();
  }
  if (!writer) return fail(terminal_not_open_error(id));
  return writer->write_now(bytes);
}

Status resize_session(SessionRegistry& registry, std::string_view id, std::uint16_t cols,
                      std::uint16_t rows) {
  std::lock_guard lock(registry.mutex);
  auto session = find_session(registry, id);
  if (!session) return fail(terminal_not_open_error(id));
  return session->resize(cols, rows);
}

void acknowledge_output(SessionRegistry& registry, std::string_view id, std::uint64_t bytes) {
  std::lock_guard lock(registry.mutex);
  if (auto session = find_session(registry, id)) session->flow().acknowledge(bytes);
}

void kill_terminal(SessionRegistry& registry, EarlyClosed& early_closed, std::string_view id) {
  std::lock_guard lock(registry.mutex);
  if (auto session = find_session(registry, id)) {
    close_session(*session);
    return;
  }
  std::lock_guard closed_lock(early_closed.mutex);
  if (early_closed.ids.size() > early_closed_limit) early_closed.ids.clear();
  early_closed.ids.emplace(id);
}

void close_session(TerminalSession& session) {
  session.flow_->close();
  session.wake_->fire();
  session.killer_->kill();
}

void kill_all_sessions(SessionRegistry& registry) {
  std::lock_guard lock(registry.mutex);
  std::vector<ChildProgram*> programs;
  programs.reserve(registry.sessions.size());
  for (auto& [id, session] : registry.sessions) {
    session->flow_->close();
    session->wake_->fire();
    programs.push_back(session->killer_.get());
  }
  ChildProgram::kill_all(programs);
}

}  // namespace kivo::pty
