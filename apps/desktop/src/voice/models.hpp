// The model folder and what is installed in it: the folder `whisper` in the per-user data
// folder (never moved by KIVO_DATA_DIR), the installed model, the state the page asks for, and
// removing every model file.
#pragma once

#include <filesystem>
#include <optional>

#include "catalogue.hpp"
#include "kivo/base/result.hpp"
#include "kivo/core/board/state_json.hpp"

namespace kivo::desktop {

// The model folder, or the lookup's error text. Not created here.
Result<std::filesystem::path> voice_model_path();

// The partial file of a download of `row` beside the model's own file.
std::filesystem::path part_file(const std::filesystem::path& folder, const VoiceModel& row);

struct FoundModel {
  VoiceModel row;
  std::filesystem::path path;
};

// The first row, in table order, whose file (links followed) is exactly the row's size; none
// when there is none or the folder cannot be named. No digest is computed.
std::optional<FoundModel> find_voice_model();

// The answer of voice_state: {"model": name or null, "size_mb": size / 1,000,000, "cpu_ok"}.
core::Json voice_state();

// Deletes each row's file and its partial file, ignoring every failure; the lookup's error
// text when the folder cannot be named.
Status voice_remove();

}  // namespace kivo::desktop
