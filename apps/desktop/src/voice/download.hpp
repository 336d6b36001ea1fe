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

// When an attempt reports its progress: at got 0, then whenever got has grown by more than
// 1,048,575 bytes since the last report, and when it reaches the size. For the 190,085,487
// bytes of the balanced model that is at most 183 messages.
class ProgressGate {
 public:
  explicit ProgressGate(std::uint64_t size) : size_(size) {}
  // Whether `got` (bytes written so far) is reported.
  bool report(std::uint64_t got) {
    if (got != 0 && got - reported_ <= step - 1 && got != size_) return false;
    reported_ = got;
    return true;
  }

 private:
  static constexpr std::uint64_t step = 1048576;
  std::uint64_t size_;
  std::uint64_t reported_ = 0;
};

// Null (installed), or "VOICE_UNKNOWN_MODEL", "VOICE_BUSY", "VOICE_NETWORK", "VOICE_DISK",
// "VOICE_CORRUPT", or the text of a failed set-up step (the model folder); closing_text when
// the application closes meanwhile.
Status voice_download(std::string_view model, const DownloadProgress& progress,
                      std::stop_token stop);

}  // namespace kivo::desktop
