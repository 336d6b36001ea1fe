// voice_download: one model fetched over HTTPS, from the product's mirror and then from the
// public repository, written to its partial file while its SHA-256 is computed, and moved into
// place only when its length and digest are the catalogue's; then the other model is deleted.
// One download at a time in the process.
#pragma once

#include <cstdint>
#include <functional>
#include <stop_token>
#include <string_view>

#include "kivo/base/result.hpp"

namespace kivo::desktop {

// Progress of the current attempt: bytes written so far, and the row's size.
using DownloadProgress = std::function<void(std::uint64_t got, std::uint64_t total)>;

// Null (installed), or "VOICE_UNKNOWN_MODEL", "VOICE_BUSY", "VOICE_NETWORK", "VOICE_DISK",
// "VOICE_CORRUPT", or the text of a failed set-up step (the model folder); closing_text when
// the application closes meanwhile.
Status voice_download(std::string_view model, const DownloadProgress& progress,
                      std::stop_token stop);

}  // namespace kivo::desktop
