// The task terminal's environment variables and the Windows shell program.
#include "kivo/core/agents/terminal_env.hpp"

#include "kivo/core/exec/env_lookup.hpp"
#include "kivo/core/exec/folder_target.hpp"
#include "kivo/core/tasks/names.hpp"
#include "kivo/core/tasks/paths.hpp"

namespace kivo::core {

namespace {

bool has(const EnvPairs& pairs, std::string_view name) {
  for (const auto& [n, v] : pairs)
    if (n == name) return true;
  return false;
}

}  // namespace

std::optional<std::string> compose_project_name(const Location& project_location,
                                                const Task& task) {
  if (task.in_project || task.branch.empty() || task.worktree == project_location.path)
    return std::nullopt;
  if (path_file_name(task.worktree) != path_file_name(project_location.path)) return std::nullopt;
  auto parent = parent_path(task.worktree);
  if (!parent) return std::nullopt;
  auto grandparent = parent_path(*parent);
  if (!grandparent) return std::nullopt;
  const std::string lowered =
      lower_case_full(path_file_name(*grandparent) + "-" + path_file_name(*parent));
  // Every character (not byte) but an ASCII letter, digit or "_" becomes one "-".
  std::string name;
  for (std::size_t i = 0; i < lowered.size(); ++i) {
    auto b = static_cast<unsigned char>(lowered[i]);
    if ((b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '_') {
      name += static_cast<char>(b);
    } else if (b < 0x80 || b >= 0xC0) {
      name += '-';  // an ASCII character or the first byte of a UTF-8 sequence
    }
  }
  auto cut = [](char c) { return c == '-' || c == '_'; };
  std::size_t start = 0, end = name.size();
  while (start < end && cut(name[start])) ++start;
  while (end > start && cut(name[end - 1])) --end;
  if (start == end) return std::nullopt;
  return name.substr(start, end - start);
}

EnvPairs task_env(const Location& project_location, const Task& task) {
  EnvPairs pairs = {{"PORT", std::to_string(task.port)}, {"KIVO_TASK_ID", task.id}};
  if (auto compose = compose_project_name(project_location, task))
    pairs.emplace_back("COMPOSE_PROJECT_NAME", *compose);
  return pairs;
}

std::optional<std::string> task_browser_env(const Location& at) {
  auto own = own_env("BROWSER");
  if (own && !own->empty()) return std::nullopt;
  auto dir = kivo_dir(at);
  if (!dir) return std::nullopt;
  return dir->inside + "/bin/kivo-open";
}

std::pair<std::string, std::string> task_wslenv(const EnvPairs& pairs,
                                                const std::optional<std::string>& own_wslenv) {
  std::string list = "PORT/u:KIVO_TASK_ID/u:KIVO_PROMPT/u:KIVO_STATUS_FILE/u:KIVO_AGENT/u";
  if (has(pairs, "COMPOSE_PROJECT_NAME")) list += ":COMPOSE_PROJECT_NAME/u";
  if (has(pairs, "BROWSER")) list += ":BROWSER/u";
  if (has(pairs, "KIVO_BUS_TOKEN")) list += ":KIVO_BUS_TOKEN/u";
  if (own_wslenv && !own_wslenv->empty()) list = *own_wslenv + ":" + list;
  return {"WSLENV", list};
}

std::pair<std::string, std::string> task_wslenv(const EnvPairs& pairs) {
  return task_wslenv(pairs, own_env("WSLENV"));
}

std::string windows_shell() { return find_on_path("pwsh").value_or("powershell.exe"); }

}  // namespace kivo::core
