// Pasted images: the bytes of an image pasted into a terminal, stored as a new file in the paste
// folder of the location's per-user .kivo folder, whose path the agent there can read; files
// older than a day are pruned on each paste.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "kivo/base/result.hpp"
#include "kivo/core/board/location.hpp"

namespace kivo::desktop {

inline constexpr std::size_t max_pasted_image_bytes = 26'214'400;  // 25 MiB
inline constexpr std::chrono::seconds pasted_image_lifetime{86'400};

inline constexpr std::string_view image_invalid_text = "imagem inválida";
inline constexpr std::string_view image_size_text =
    "a imagem está vazia ou é grande demais (mais de 25 MB)";
inline constexpr std::string_view image_save_failed_text = "não deu para salvar a imagem: ";

using WallClock = std::chrono::system_clock;

// The extension the x-ext header asks for when it is one of png, jpg, gif, bmp, jpeg and webp
// (compared exactly); "png" for any other value and for none.
std::string pasted_image_extension(const std::optional<std::string>& header);

// "image-<ms>.<ext>" with the whole milliseconds since 1970 (0 before 1970); a later try after a
// name that was taken adds "-<n>" before the dot, counting from 2.
std::string pasted_image_name(WallClock::time_point now, std::string_view ext, int attempt = 1);

// Deletes, as files, the entries of the open folder last written more than a day before `now`:
// folders stay, links are removed themselves and never followed, an entry exactly a day old or
// written in the future stays. Nothing is reported.
void prune_pasted_images(int folder, WallClock::time_point now);

// Stores the bytes as a new file of the location's paste folder (made private, a link or file
// in its place replaced by a folder), after pruning it, and answers the file's path as the
// location names it. Errors: that of kivo_dir, "<folder>: <system text>" when the folder cannot
// be made, "não deu para salvar a imagem: <system text>" when the file cannot be written whole
// (nothing is left of it then).
Result<std::string> store_pasted_image(const core::Location& at, std::string_view ext,
                                       std::string_view bytes, WallClock::time_point now);

}  // namespace kivo::desktop
