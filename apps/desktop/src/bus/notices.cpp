// Notice files of Claude Code agents, the bus's queue of notices and their delivery.
#include "bus/notices.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <optional>

#include <fmt/format.h>

#include "app/terminals.hpp"
#include "bus/typing.hpp"
#include "kivo/base/new_file.hpp"
#include "kivo/base/posix_io.hpp"
#include "kivo/base/text.hpp"
#include "kivo/core/exec/process.hpp"
#include "kivo/core/hooks/bus_paths.hpp"
#include "kivo/core/hooks/config_file.hpp"

namespace kivo::desktop {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Gets a notice to a task's agent as a file in the task's bus folder or as text typed into its
// terminal. Text that cannot be typed yet waits in queued_notices, under the bus lock, until
// deliver_queued_notices finds the terminal quiet. On both paths a newer notice can take the place
// of earlier ones that begin with the prefix below. Locks are held one at a time and let go before
// typing starts.
constexpr std::string_view notice_stem = "notice-";
constexpr std::string_view notice_ext = ".txt";
constexpr std::string_view kivo_prefix = "[Kivo] ";
// A notice file larger than this is not one the application wrote; it is left unread.
constexpr std::uintmax_t notice_read_limit = 1 << 20;

// The task's bus folder as this process opens it.
Result<fs::path> bus_folder(const core::Location& at, std::string_view task_id) {
  auto dir = core::task_bus_dir(at, task_id);
  if (!dir) return std::move(dir).take_error();
  auto host = core::host_path(dir->openable);
  if (!host) return std::move(host).take_error();
  return fs::path(*host);
}

// Makes the folder and its missing parents, each private.
Status make_private_folder(const fs::path& folder) {
  std::error_code ec;
  // An error in this look reads as "no folder" and falls through to mkdir, whose errno then gives
  // the message.
  if (fs::is_directory(folder, ec)) return {};
  // Parents come first because mkdir makes one level only. The recursion ends at "/", which is its
  // own parent, or at a single relative name, which has none.
  if (folder.has_parent_path() && folder.parent_path() != folder) {
    if (auto parent = make_private_folder(folder.parent_path()); !parent) return parent;
  }
  // EEXIST passes because another thread or process may make the folder between the look above and
  // this call.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    return fail(fmt::format("{}: {}", folder.string(), base::system_error_text(errno)));
  return {};
}

// "notice-<unix ns, 20 digits>-<counter, 6 digits>": names sort in the order they were made.
std::string next_notice_stem() {
  // Shared by all threads, so two notices made in the same nanosecond still get different names.
  static std::atomic<std::uint64_t> counter{0};
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  // The zero padding makes text order equal number order; unpadded, "10" would sort before "9".
  // The counter part wraps to 000000 after 999999.
  return fmt::format("{}{:020}-{:06}", notice_stem, static_cast<std::uint64_t>(ns),
                     counter.fetch_add(1) % 1'000'000);
}

bool is_notice_name(std::string_view name) {
  // Something must stand between stem and extension: "notice-.txt" has exactly 7 + 4 characters
  // and is refused.
  return name.size() > notice_stem.size() + notice_ext.size() && name.starts_with(notice_stem) &&
         name.ends_with(notice_ext);
}

// The whole text of a notice file, none when it cannot be read (or is too large to be ours).
std::optional<std::string> read_notice(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  core::UniqueFd file(fd);
  struct stat st {};
  // Asked of the open descriptor, not the path, so the file checked is the file read even if the
  // name is renamed or replaced meanwhile.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<std::uintmax_t>(st.st_size) > notice_read_limit)
    return std::nullopt;
  std::string text;
  char buf[8192];
  // Bounded again because the file may grow after the size check; at most one buffer beyond the
  // limit is kept.
  while (text.size() <= notice_read_limit) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  return text;
}

// Whether the task's agent terminal may be typed into now: open, silent for `silence` (or
// without an activity record), no waiting prompt on its screen. The terminal id when it may.
std::optional<std::string> quiet_terminal(App& app, const std::string& task_id,
                                          Clock::duration silence) {
  std::string terminal;
  {
    std::lock_guard lock(app.agent_terminals.mutex);
    auto it = app.agent_terminals.value.find(task_id);
    if (it == app.agent_terminals.value.end()) return std::nullopt;
    // Copied out so that the id outlives the lock. It is a momentary answer: the terminal may
    // close or print again before the caller types.
    terminal = it->second.terminal_id;
  }
  {
    std::lock_guard lock(app.activity.mutex);
    auto it = app.activity.value.find(task_id);
    if (it != app.activity.value.end() && Clock::now() - it->second.last_output < silence)
      return std::nullopt;
  }
  // The screen is read last, with both locks released and only for a terminal that passed the
  // cheaper checks.
  if (waiting_prompt_patterns(read_terminal_screen(app, task_id))) return std::nullopt;
  return terminal;
}

}  // namespace

Status write_notice_file(const core::Location& at, std::string_view task_id,
                         std::string_view text) {
  auto folder = bus_folder(at, task_id);
  if (!folder) return std::move(folder).take_error();
  if (auto made = make_private_folder(*folder); !made) return made;
  const std::string stem = next_notice_stem();
  // The ".tmp" ending fails is_notice_name, so notice_files never lists a half-written file.
  // Staying in the same folder keeps the rename within one filesystem, where it is atomic.
  const fs::path temp = *folder / (stem + ".tmp");
  const fs::path final_path = *folder / (stem + std::string(notice_ext));
  if (int err = base::write_temp_file(temp, text, 0600, base::Flush::no); err != 0)
    return fail(fmt::format("{}: {}", temp.string(), base::system_error_text(err)));
  if (::rename(temp.c_str(), final_path.c_str()) != 0) {
    // Saved first, since unlink may overwrite errno.
    const int err = errno;
    ::unlink(temp.c_str());
    return fail(fmt::format("{}: {}", final_path.string(), base::system_error_text(err)));
  }
  return {};
}

std::vector<std::string> notice_files(const core::Location& at, std::string_view task_id) {
  std::vector<std::string> found;
  auto folder = bus_folder(at, task_id);
  if (!folder) return found;
  std::error_code ec;
  // The error_code forms keep a missing or unreadable folder from throwing; an error ends the walk
  // with what was found so far.
  for (fs::directory_iterator it(*folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (is_notice_name(name)) found.push_back(it->path().string());
  }
  // Directory order is unspecified. All paths share one folder, so sorting them sorts by name,
  // which is by age.
  std::sort(found.begin(), found.end());
  return found;
}

Status replace_kivo_notice(const core::Location& at, std::string_view task_id,
                           std::string_view text) {
  for (const auto& path : notice_files(at, task_id)) {
    // Judged by the start of the whole file, not line by line as in merge_agent_notice: a file
    // that opens with other text stays.
    auto old = read_notice(path);
    // A file the hook claimed meanwhile is gone already: that notice was printed once.
    if (old && old->starts_with(kivo_prefix)) ::unlink(path.c_str());
  }
  // Written after the deletions; written earlier, the new notice would be listed and deleted with
  // the old ones.
  return write_notice_file(at, task_id, text);
}

void queue_agent_notice(App& app, const std::string& task_id, std::string_view text) {
  std::lock_guard lock(app.bus.mutex);
  // try_emplace leaves an existing entry untouched, so "a" and then "b" become "a\nb".
  auto [it, inserted] = app.bus.value.queued_notices.try_emplace(task_id, text);
  if (!inserted) {
    it->second += '\n';
    it->second += text;
  }
}

// Example: "[Kivo] x\n\nnote\r\n" merged with "[Kivo] y" gives "note\n[Kivo] y".
std::string merge_agent_notice(std::string_view existing, std::string_view notice) {
  std::string out;
  while (!existing.empty()) {
    const std::size_t end = existing.find('\n');
    std::string_view line = existing.substr(0, end);
    // Without a further newline the line above took all the rest, and emptying the view ends the
    // loop.
    existing = end == std::string_view::npos ? std::string_view{} : existing.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (base::trim_text(line).empty() || line.starts_with(kivo_prefix)) continue;
    out.append(line);
    out += '\n';
  }
  out.append(notice);
  return out;
}

void replace_queued_kivo_notice(App& app, const std::string& task_id, std::string_view text) {
  std::lock_guard lock(app.bus.mutex);
  // Makes an empty entry when nothing is queued, and the merge then yields the new text alone.
  // Reading and replacing share one hold of the lock, so no notice queued in between is lost.
  std::string& queued = app.bus.value.queued_notices[task_id];
  queued = merge_agent_notice(queued, text);
}

void deliver_agent_notice(App& app, const core::Task& task, const core::Location& at,
                          std::string_view text, bool urgent) {
  if (task.agent == core::Agent::shell) return;
  if (!urgent) {
    if (task.agent == core::Agent::claude)
      (void)write_notice_file(at, task.id, text);
    else
      queue_agent_notice(app, task.id, text);
    return;
  }
  // An urgent notice never becomes a file, not even for a Claude Code agent: with no quiet
  // terminal, or when typing fails, it goes to the queue.
  if (auto terminal = quiet_terminal(app, task.id, urgent_notice_silence);
      terminal && type_into_terminal(app, *terminal, text))
    return;
  queue_agent_notice(app, task.id, text);
}

std::size_t deliver_queued_notices(App& app) {
  // Only the ids are copied, so the bus lock is free during the screen reads and typing below, and
  // other threads can go on queueing.
  std::vector<std::string> tasks;
  {
    std::lock_guard lock(app.bus.mutex);
    for (const auto& entry : app.bus.value.queued_notices) tasks.push_back(entry.first);
  }
  std::size_t typed = 0;
  for (const auto& task : tasks) {
    // Checked before the text is taken, so a busy terminal leaves its queue entry in place for a
    // later pass.
    auto terminal = quiet_terminal(app, task, queued_notice_silence);
    if (!terminal) continue;
    std::string text;
    {
      std::lock_guard lock(app.bus.mutex);
      auto it = app.bus.value.queued_notices.find(task);
      if (it == app.bus.value.queued_notices.end()) continue;  // pruned meanwhile
      text = std::move(it->second);
      app.bus.value.queued_notices.erase(it);
    }
    if (type_into_terminal(app, *terminal, text)) {
      // Counts once per task, however many notices were joined in its text.
      ++typed;
      continue;
    }
    std::lock_guard lock(app.bus.mutex);
    // `text` is passed as a copy because the next line still needs it. If "a" failed and "b" was
    // queued meanwhile, the entry becomes "a\nb", keeping the order of asking.
    auto [it, inserted] = app.bus.value.queued_notices.try_emplace(task, text);
    if (!inserted) it->second = text + '\n' + it->second;
  }
  return typed;
}

}  // namespace kivo::desktop
