// Bus folder and turn file paths, and the installer of WSL scripts.
#include "kivo/core/hooks/bus_paths.hpp"

#include <mutex>
#include <set>

#include "kivo/core/exec/folder_target.hpp"
#include "kivo/core/exec/runner.hpp"
#include "kivo/core/hooks/config_file.hpp"
#include "kivo/core/hooks/kivo_folder.hpp"

namespace kivo::core {

namespace {

// (distribution, script name) made executable since the application started.
std::mutex installed_lock;
std::set<std::pair<std::string, std::string>>& installed_scripts() {
  static std::set<std::pair<std::string, std::string>> installed;
  return installed;
}

}  // namespace

Result<KivoPath> task_bus_dir(const Location& at, std::string_view task_id) {
  auto dir = kivo_dir(at);
  if (!dir) return std::move(dir).take_error();
  const std::string id(task_id);
  return KivoPath{join_location_path(at, join_location_path(at, dir->inside, "bus"), id),
                  join_openable_path(at, dir->openable, "bus/" + id)};
}

Result<KivoPath> task_turns_file(const Location& at, std::string_view task_id) {
  auto dir = kivo_dir(at);
  if (!dir) return std::move(dir).take_error();
  const std::string file = std::string(task_id) + ".json";
  std::string inside = join_location_path(at, join_location_path(at, dir->inside, "bus"), "turns");
  return KivoPath{join_location_path(at, inside, file),
                  join_openable_path(at, dir->openable, "bus/turns/" + file)};
}

Status install_cli_scripts(const std::string& distro, std::string_view kivo_inside,
                           std::string_view kivo_openable, const std::vector<CliScript>& scripts) {
  std::vector<std::string> to_mark;
  for (const auto& [name, text] : scripts) {
    const std::string rel = "bin/" + name;
    if (read_kivo_file(kivo_openable, rel) == text) {
      std::lock_guard guard(installed_lock);
      if (installed_scripts().contains({distro, name})) continue;
    } else if (auto written = write_kivo_file(kivo_openable, rel, text); !written) {
      return written;
    }
    to_mark.push_back(std::string(kivo_inside) + "/bin/" + name);
  }
  if (to_mark.empty()) return {};
  auto marked = run_wsl_script(distro, "chmod +x \"$@\"", to_mark);
  if (!marked) return std::move(marked).take_error();
  std::lock_guard guard(installed_lock);
  for (const auto& script : scripts) installed_scripts().insert({distro, script.first});
  return {};
}

}  // namespace kivo::core
