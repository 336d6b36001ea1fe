// The WSL distribution list, login shells (with their cache and probe) and detached starts.
#include "kivo/core/exec/shells.hpp"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "kivo/base/durations.hpp"
#include "kivo/base/text.hpp"
#include "kivo/core/exec/env_lookup.hpp"
#include "kivo/core/exec/runner.hpp"

namespace kivo::core {

namespace {

using Clock = std::chrono::steady_clock;

std::string_view last_part(std::string_view path) {
  auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

bool one_of(std::string_view name, std::initializer_list<std::string_view> names) {
  for (auto n : names)
    if (n == name) return true;
  return false;
}

struct ShellEntry {
  std::string shell;
  std::optional<Clock::time_point> expires;
};

std::mutex shell_lock;
std::map<std::string, ShellEntry>& shell_cache() {
  static std::map<std::string, ShellEntry> cache;
  return cache;
}

void store_shell(const std::string& distro, std::string shell,
                 std::optional<Clock::time_point> expires) {
  std::lock_guard guard(shell_lock);
  shell_cache()[distro] = ShellEntry{std::move(shell), expires};
}

// Starts the shell as a login shell that prints "kivo-ok" and watches it for the probe's limit.
// Its output is read while it runs, so start-up files that print a lot cannot block it.
bool probe_shell(const std::string& distro, const std::string& shell) {
  Command command;
  command.program = std::string(wsl_program);
  command.args = {"-d", distro, "--exec", shell, "-lic", "printf kivo-ok"};
  command.stdin_mode = StdinMode::closed;
  command.stdout_mode = OutputMode::pipe;
  command.stderr_mode = OutputMode::discard;
  command.group = ProcessGroup::own;
  auto started = start_process(command);
  if (!started) return false;
  ChildProcess child = std::move(started).value();
  UniqueFd out = std::move(child.stdout_pipe());
  const auto limit = Clock::now() + durations().login_probe_limit;
  const auto pause = durations().login_probe_poll;
  std::string seen;
  char buf[65536];

  // Reads what has arrived, waiting at most `wait` for it; closes the pipe at its end.
  auto drain = [&](std::chrono::milliseconds wait) {
    if (!out) {
      std::this_thread::sleep_for(wait);
      return;
    }
    pollfd p{out.get(), POLLIN, 0};
    int ready = ::poll(&p, 1, static_cast<int>(wait.count()));
    if (ready <= 0) return;
    ssize_t got = ::read(out.get(), buf, sizeof buf);
    if (got > 0)
      seen.append(buf, static_cast<std::size_t>(got));
    else if (got == 0 || errno != EINTR)
      out.reset();
  };

  for (;;) {
    auto ended = child.try_wait();
    if (!ended) break;
    if (ended->has_value()) {
      // Read the rest; a process left behind that keeps the pipe open stops at the limit.
      while (out && Clock::now() <= limit) drain(pause);
      return seen.find("kivo-ok") != std::string::npos;
    }
    if (Clock::now() > limit) break;
    drain(pause);
  }
  child.kill_group();
  (void)child.wait();
  return false;
}

}  // namespace

std::vector<std::string> parse_wsl_list(std::string_view decoded) {
  std::vector<std::string> names;
  std::size_t start = 0;
  constexpr std::string_view bom = "\xEF\xBB\xBF";
  while (start <= decoded.size()) {
    auto nl = decoded.find('\n', start);
    std::string_view line =
        decoded.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::string name = base::trim_text(line);
    std::string_view rest = name;
    while (rest.substr(0, bom.size()) == bom) rest.remove_prefix(bom.size());
    if (!rest.empty() && rest.substr(0, 14) != "docker-desktop") names.emplace_back(rest);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return names;
}

std::vector<std::string> list_wsl_distros() {
  // Without wsl.exe on the search path there is nothing to list: one look along PATH instead of
  // a child process whose exec fails in every folder of it.
  if (!find_on_path(wsl_program)) return {};
  Command command;
  command.program = std::string(wsl_program);
  command.args = {"-l", "-q"};
  auto captured = run_captured(command);
  if (!captured || captured->exit_code != 0) return {};
  return parse_wsl_list(decode_process_output(captured->out));
}

std::string login_shell(const std::string& distro) {
  {
    std::lock_guard guard(shell_lock);
    auto found = shell_cache().find(distro);
    if (found != shell_cache().end() &&
        (!found->second.expires || Clock::now() < *found->second.expires))
      return found->second.shell;
  }
  auto account = run_wsl_script(distro, "getent passwd \"$(id -un)\" | cut -d: -f7", {});
  if (!account) return "bash";
  std::string shell = base::trim_text(*account);
  if (shell.empty() || shell[0] != '/' ||
      !one_of(last_part(shell), {"sh", "ash", "ksh", "zsh", "bash", "dash"})) {
    store_shell(distro, "bash", std::nullopt);
    return "bash";
  }
  if (probe_shell(distro, shell)) {
    store_shell(distro, shell, std::nullopt);
    return shell;
  }
  store_shell(distro, "bash", Clock::now() + durations().login_probe_retry);
  return "bash";
}

std::string shell_from_env() {
  std::string shell = own_env("SHELL").value_or("");
  if (shell.empty()) return "bash";
  if (!one_of(last_part(shell), {"sh", "ksh", "zsh", "bash", "dash"})) return "bash";
  struct stat st {};
  if (::stat(shell.c_str(), &st) != 0) return "bash";
  return shell;
}

Status spawn_detached(const Command& command) {
  Command detached = command;
  detached.life = ChildLife::outlives_kivo;
  if (detached.stdin_mode == StdinMode::pipe) detached.stdin_mode = StdinMode::closed;
  if (detached.stdout_mode == OutputMode::pipe) detached.stdout_mode = OutputMode::discard;
  if (detached.stderr_mode == OutputMode::pipe) detached.stderr_mode = OutputMode::discard;
  auto started = start_process(detached);
  if (!started) return std::move(started).take_error();
  reap_when_done(std::move(started).value());
  return {};
}

void reap_when_done(ChildProcess child) {
  try {
    std::thread([child = std::move(child)]() mutable { (void)child.wait(); }).detach();
  } catch (const std::system_error&) {
    // The program runs; without a thread to wait for it, it stays unreaped until Kivo exits.
  }
}

}  // namespace kivo::core
