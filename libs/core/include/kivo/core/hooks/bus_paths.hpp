// The paths of a task's bus folder and turn file in both of their forms, and the installer of
// the scripts that WSL terminals run from the .kivo folder's bin.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kivo/base/result.hpp"
#include "kivo/core/board/location.hpp"

namespace kivo::core {

// A path in the .kivo folder: as the agents inside the location see it, and as Kivo's own
// process opens it.
struct KivoPath {
  std::string inside;
  std::string openable;

  bool operator==(const KivoPath&) const = default;
};

// "bus/<task id>" of the location's .kivo folder (the error of kivo_dir).
Result<KivoPath> task_bus_dir(const Location& at, std::string_view task_id);
// "bus/turns/<task id>.json": the last end-of-turn payload of the task's agent.
Result<KivoPath> task_turns_file(const Location& at, std::string_view task_id);

// A script for bin: its file name and its whole text.
using CliScript = std::pair<std::string, std::string>;

// Installs scripts into the bin folder of a distribution's .kivo folder: a script whose file
// differs (or is missing, or is a link) is written whole through a temporary file and a rename,
// so a script that runs meanwhile is never changed under it and a link is replaced, never
// written through; then one `chmod +x` run inside the
// distribution makes executable every script written now or not yet made executable in this
// run. The first failure ends the call with its error.
Status install_cli_scripts(const std::string& distro, std::string_view kivo_inside,
                           std::string_view kivo_openable, const std::vector<CliScript>& scripts);

}  // namespace kivo::core
