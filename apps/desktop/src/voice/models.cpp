// The model folder, the installed model, voice_state and voice_remove.
#include "models.hpp"

#include <system_error>

#include "app/setup.hpp"
#include "cpu.hpp"

namespace kivo::desktop {

Result<std::filesystem::path> voice_model_path() {
  auto data = default_data_dir();
  if (!data) return std::move(data).take_error();
  return *data / "whisper";
}

std::filesystem::path part_file(const std::filesystem::path& folder, const VoiceModel& row) {
  return folder / (std::string(row.file) + ".part");
}

std::optional<FoundModel> find_voice_model() {
  auto folder = voice_model_path();
  if (!folder) return std::nullopt;
  for (const VoiceModel& row : voice_rows()) {
    std::filesystem::path path = *folder / std::string(row.file);
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);  // follows links
    if (!ec && size == row.size) return FoundModel{row, std::move(path)};
  }
  return std::nullopt;
}

core::Json voice_state() {
  const auto found = find_voice_model();
  core::Json out = core::Json::object();
  out["model"] = found ? core::Json(std::string(found->row.name)) : core::Json(nullptr);
  out["size_mb"] = found ? found->row.size / 1000000 : 0;
  out["cpu_ok"] = voice_cpu_ok();
  return out;
}

Status voice_remove() {
  auto folder = voice_model_path();
  if (!folder) return std::move(folder).take_error();
  for (const VoiceModel& row : voice_rows()) {
    std::error_code ec;
    std::filesystem::remove(*folder / std::string(row.file), ec);
    std::filesystem::remove(part_file(*folder, row), ec);
  }
  return {};
}

}  // namespace kivo::desktop
