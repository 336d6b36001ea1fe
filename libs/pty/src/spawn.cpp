// spawn_pty_session: the pseudo terminal, the program started in it as the leader of its own
// session, the registration, and the session's reader and waiter threads.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "kivo/base/posix_io.hpp"
#include "kivo/core/exec/env_lookup.hpp"
#include "kivo/pty/environment.hpp"
#include "kivo/pty/session.hpp"

namespace kivo::pty {

namespace {

using Clock = std::chrono::steady_clock;

// Once woken (closed, or the program ended), the reader takes what is still readable: it stops
// after a pause this long without output, and in any case after drain_limit. Output normally
// ends sooner, with EIO, when the last process holding the terminal is gone.
constexpr auto drain_quiet = std::chrono::milliseconds(50);
constexpr auto drain_limit = std::chrono::milliseconds(500);

struct PseudoTerminal {
  core::UniqueFd master;
  std::string child_path;  // opened by the child, which so makes it its controlling terminal
};

// The master side, non-blocking and closed on exec, with its size set; the child side is never
// opened here, so no other program Kivo starts can inherit it.
std::optional<PseudoTerminal> open_pseudo_terminal(std::uint16_t cols, std::uint16_t rows) {
  PseudoTerminal pty;
  pty.master.reset(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!pty.master) return std::nullopt;
  char name[128];
  if (::grantpt(pty.master.get()) != 0 || ::unlockpt(pty.master.get()) != 0 ||
      ::ptsname_r(pty.master.get(), name, sizeof name) != 0)
    return std::nullopt;
  pty.child_path = name;
  winsize size{};
  size.ws_col = std::max<std::uint16_t>(cols, 2);
  size.ws_row = std::max<std::uint16_t>(rows, 2);
  if (::ioctl(pty.master.get(), TIOCSWINSZ, &size) != 0) return std::nullopt;
  const int flags = ::fcntl(pty.master.get(), F_GETFL);
  if (flags < 0 || ::fcntl(pty.master.get(), F_SETFL, flags | O_NONBLOCK) != 0) return std::nullopt;
  return pty;
}

// The program's path: as given when it holds a "/", else the first match on the PATH of the
// program's own environment.
std::optional<std::string> program_path(const std::string& program,
                                        const std::vector<std::string>& env) {
  if (program.empty()) return std::nullopt;
  if (program.find('/') != std::string::npos) return program;
  const char* path = find_environment_value(env, "PATH");
  return core::find_on_path_in(program, path ? path : "/usr/local/bin:/usr/bin:/bin",
                               core::path_list_separator);
}

struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
};

// Starts the program as the leader of a new session whose controlling terminal is the child
// side. Everything is built before the start; posix_spawn runs no code of ours in the child.
std::optional<pid_t> start_program(const PseudoTerminal& pty, const core::AgentLaunch& launch) {
  const std::vector<std::string> env =
      terminal_environment(process_environment(), launch.env, platform_name_match);
  const auto path = program_path(launch.program, env);
  if (!path) return std::nullopt;

  std::vector<std::string> argv_text;
  argv_text.reserve(launch.args.size() + 1);
  argv_text.push_back(launch.program);
  argv_text.insert(argv_text.end(), launch.args.begin(), launch.args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  SpawnSetup setup;
  // After setsid (below), opening the terminal without O_NOCTTY makes it the controlling one.
  posix_spawn_file_actions_addopen(&setup.actions, 0, pty.child_path.c_str(), O_RDWR, 0);
  posix_spawn_file_actions_adddup2(&setup.actions, 0, 1);
  posix_spawn_file_actions_adddup2(&setup.actions, 0, 2);
  posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
  if (launch.cwd) posix_spawn_file_actions_addchdir_np(&setup.actions, launch.cwd->c_str());
  // Kivo blocks its exit signals and ignores SIGPIPE; the program starts with neither.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&setup.attr, &none);
  posix_spawnattr_setsigdefault(&setup.attr, &all);
  posix_spawnattr_setflags(&setup.attr,
                           POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  if (::posix_spawn(&pid, path->c_str(), &setup.actions, &setup.attr, argv.data(), envp.data()) !=
      0)
    return std::nullopt;
  return pid;
}

Result<core::UniqueFd> second_handle(const core::UniqueFd& master) {
  core::UniqueFd fd(::fcntl(master.get(), F_DUPFD_CLOEXEC, 3));
  if (!fd) return fail(base::system_error_text(errno));
  return fd;
}

// Fills buffer[filled, limit) with what the terminal already holds, without waiting (the handle
// does not block): a terminal hands its output over in pieces of about 4 KiB, so a flood gathered
// this way travels in chunks of up to 32 KiB (eight times fewer messages to the page), while a
// lone echo still goes out at once. Answers the new fill, and sets `ended` when the output ended
// meanwhile.
std::size_t gather_ready(int fd, char* buffer, std::size_t filled, std::size_t limit, bool& ended) {
  while (filled < limit) {
    const ssize_t got = ::read(fd, buffer + filled, limit - filled);
    if (got > 0) {
      filled += static_cast<std::size_t>(got);
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && errno == EAGAIN) break;
    ended = true;  // EIO or end of file: the next read would end the reader
    break;
  }
  return filled;
}

// The reader "pty-read-<id>": reads of up to 32 KiB (what the terminal holds at once), each
// chunk counted against the flow window, handed to on_output (and given back when it went
// nowhere), then the wait for room in the window. While a flood fills whole chunks the next read
// comes straight away; the reader waits in poll only once the terminal had nothing to give.
void read_output(core::UniqueFd& fd, WakePipe& wake, const std::shared_ptr<FlowControl>& flow,
                 const OutputHook& on_output) {
  std::unique_ptr<char[]> buffer(new char[read_chunk_bytes]);
  bool draining = false;
  bool more_ready = false;  // the last chunk was full: the terminal likely holds more already
  Clock::time_point drain_end{};
  for (;;) {
    if (!draining && wake.fired()) {
      draining = true;
      drain_end = Clock::now() + drain_limit;
    }
    int timeout = -1;
    if (draining) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(drain_end - Clock::now());
      if (left.count() <= 0) return;
      timeout = static_cast<int>(std::min(left, drain_quiet).count());
    }
    if (!more_ready) {
      pollfd fds[2] = {{fd.get(), POLLIN, 0}, {wake.fd(), POLLIN, 0}};
      const int ready = ::poll(fds, draining ? 1 : 2, timeout);
      if (ready < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (ready == 0) {
        if (draining) return;
        continue;
      }
      if (fds[0].revents & POLLNVAL) return;
      if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;  // only the wake
    }
    more_ready = false;
    const ssize_t got = ::read(fd.get(), buffer.get(), read_chunk_bytes);
    if (got > 0) {
      bool ended = false;
      const std::size_t filled = gather_ready(fd.get(), buffer.get(), static_cast<std::size_t>(got),
                                              read_chunk_bytes, ended);
      const auto bytes = static_cast<std::uint64_t>(filled);
      flow->count(bytes);
      GiveBack give_back = [weak = std::weak_ptr<FlowControl>(flow), bytes] {
        if (auto window = weak.lock()) window->acknowledge(bytes);
      };
      if (!on_output(std::string_view(buffer.get(), filled), std::move(give_back)))
        flow->acknowledge(bytes);
      flow->wait_for_room();
      if (ended) return;
      more_ready = filled == read_chunk_bytes;
      continue;
    }
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    return;  // EIO: every process holding the terminal is gone; or another error
  }
}

// Removes the registry's entry for id when it is still this session.
std::shared_ptr<TerminalSession> remove_own_entry(SessionRegistry& registry, const std::string& id,
                                                  const std::weak_ptr<TerminalSession>& self) {
  std::lock_guard lock(registry.mutex);
  auto it = registry.sessions.find(id);
  if (it == registry.sessions.end()) return nullptr;
  if (it->second.owner_before(self) || self.owner_before(it->second)) return nullptr;
  auto removed = std::move(it->second);
  registry.sessions.erase(it);
  return removed;
}

std::string thread_error_text(const std::system_error& e) {
  return base::system_error_text(e.code().value());
}

}  // namespace

Status spawn_pty_session(std::shared_ptr<SessionRegistry> registry,
                         std::shared_ptr<EarlyClosed> early_closed, std::string id,
                         const core::AgentLaunch& launch, std::uint16_t cols, std::uint16_t rows,
                         OutputHook on_output, ExitHook on_exit) {
  // 1, 2. The id is free and was not closed first.
  if (auto free = check_terminal_can_open(*registry, *early_closed, id); !free) return free;

  // 3. The pseudo terminal.
  auto pty = open_pseudo_terminal(cols, rows);
  if (!pty) return fail("could not open a pseudo terminal");
  auto wake = WakePipe::make();
  if (!wake) return fail("could not open a pseudo terminal");

  // 4, 5. The program, its arguments, folder and environment.
  const auto pid = start_program(*pty, launch);
  if (!pid) return fail(fmt::format("could not start {}", launch.program));
  auto child = std::make_shared<ChildProgram>(*pid);
  auto give_up = [&](Error error) -> Status {
    child->kill();
    (void)child->wait();
    return error;
  };

  // 6. A reader and a writer on the master side; the master itself stays for resizing.
  auto reader_fd = second_handle(pty->master);
  if (!reader_fd) return give_up(std::move(reader_fd).take_error());
  auto writer_fd = second_handle(pty->master);
  if (!writer_fd) return give_up(std::move(writer_fd).take_error());
  auto writer = std::make_shared<InputWriter>(std::move(writer_fd).value(), *wake);

  // 7.
  auto flow = std::make_shared<FlowControl>();
  auto session =
      std::make_shared<TerminalSession>(id, std::move(pty->master), writer, child, flow, *wake);

  // 8. Registered, unless another session took the id meanwhile: then this one is refused, so
  // that no program runs where no kill can reach it. A pty_kill that came since the checks
  // closes it at once.
  {
    std::lock_guard lock(registry->mutex);
    if (find_session(*registry, id)) {
      session.reset();
      return give_up(fail(fmt::format("terminal {} is already open", id)));
    }
    registry->sessions.emplace(id, session);
    std::lock_guard closed_lock(early_closed->mutex);
    if (early_closed->ids.erase(id) > 0) close_session(*session);
  }
  const std::weak_ptr<TerminalSession> self = session;

  // 9. The reader.
  try {
    auto ticket = std::make_shared<SessionRegistry::ThreadTicket>(registry);
    auto fd = std::make_shared<core::UniqueFd>(std::move(reader_fd).value());
    registry
        ->start_thread("pty-read-" + id,
                       [ticket, fd, wake = *wake, flow, on_output = std::move(on_output)] {
                         read_output(*fd, *wake, flow, on_output);
                         fd->reset();
                       })
        .detach();
  } catch (const std::system_error& e) {
    remove_own_entry(*registry, id, self);
    session.reset();
    return give_up(fail(thread_error_text(e)));
  }

  // 10. The waiter.
  try {
    auto ticket = std::make_shared<SessionRegistry::ThreadTicket>(registry);
    registry
        ->start_thread(
            "pty-wait-" + id,
            [ticket, registry, id, self, child, flow, wake = *wake, on_exit = std::move(on_exit)] {
              const auto code = child->wait();
              flow->close();
              wake->fire();
              // Released outside the registry lock.
              remove_own_entry(*registry, id, self).reset();
              if (on_exit) on_exit(code);
            })
        .detach();
  } catch (const std::system_error& e) {
    close_session(*session);  // the reader drains and ends
    remove_own_entry(*registry, id, self);
    session.reset();
    return give_up(fail(thread_error_text(e)));
  }
  return {};
}

}  // namespace kivo::pty
