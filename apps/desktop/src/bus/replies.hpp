// Files the bus writes into a task's bus folder: replies to requests and whole answers, each
// written whole (a temporary file, then a rename) into a folder that is private and no link.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "kivo/core/board/location.hpp"

namespace kivo::desktop {

// The path of this machine for `rel` (with "/") under a bus folder as the Windows side opens it.
std::optional<std::string> bus_host_path(const core::Location& at, std::string_view base,
                                         std::string_view rel);

// Makes the folder and its missing parents private (0700); false when it cannot be made or
// when it (or the name it is reached by) is not a real folder, a symbolic link among them.
bool make_private_folder(const std::string& path);

// Writes `bytes` as the whole file `name` of `folder` (a host path): "<name>.tmp" made new
// without following links, then renamed. False when anything failed (no file is left then).
bool write_bus_file(const std::string& folder, std::string_view name, std::string_view bytes);

// The reply to one request: "ok" or "error", a line feed, the text, a line feed, in
// "in/<request id>.txt" of the bus folder. The kivo command prints the text into the asking
// agent's terminal, so it is cleaned as typed text is (strip_typed_controls): a linked agent's
// answer can neither set the clipboard, clear the screen nor retitle that terminal. A failure
// leaves no reply.
bool write_bus_reply(const core::Location& at, std::string_view bus_dir_windows,
                     std::string_view request_id, bool ok, std::string_view text);

}  // namespace kivo::desktop
