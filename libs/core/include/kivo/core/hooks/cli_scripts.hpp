// The scripts of the .kivo folder's bin that terminals run: the kivo command, its launcher for
// Windows shells and the opener of links and files in WSL terminals; and their installation
// when a task's agent terminal opens.
#pragma once

#include <string>
#include <string_view>

#include "kivo/base/result.hpp"
#include "kivo/core/board/location.hpp"

namespace kivo::core {

// "bin/kivo": a POSIX shell script (LF line ends) that writes a request into the task's bus
// folder and prints the reply.
std::string_view kivo_script_text();
// "bin/kivo.cmd": runs "bin/kivo" through Git Bash (CR LF line ends).
std::string_view kivo_cmd_text();
// "bin/kivo-open": hands web addresses to the Windows URL handler and files to Explorer.
std::string_view kivo_open_text();

// The usage text the kivo command prints.
std::string_view kivo_usage_text();

// The text with every CR LF pair turned into LF.
std::string lf_line_ends(std::string_view text);

// Prepares the kivo command for a task's agent terminal under the location's .kivo folder:
// makes "bin", "bus/turns", "bus/<task id>/out" and "bus/<task id>/in" (the bus private; a link
// or a file in a folder's place is replaced by a new folder; the first failure ends the call),
// then writes the scripts by location kind — Windows "bin/kivo" and "bin/kivo.cmd", local
// "bin/kivo" (executable), WSL "bin/kivo" and "bin/kivo-open" through install_cli_scripts.
// Every script is replaced whole through a temporary file and a rename, so a kivo that runs
// meanwhile keeps reading the text it started with, and a link under its name is replaced.
Status install_kivo_command(const Location& at, std::string_view task_id);

// Prepares a plain shell of a WSL location: "bin" and "bin/kivo-open".
Status install_kivo_open(const Location& at);

// Deletes what a task's bus holds from an earlier run, so it is never answered: the turn file
// and every entry of "bus/<task id>/out", never through a link (kivo_folder.hpp). Every
// failure is ignored.
void clear_stale_bus_files(const Location& at, std::string_view task_id);

}  // namespace kivo::core
