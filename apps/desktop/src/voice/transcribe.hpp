// voice_transcribe from the request to the text: the language hint, the processor and model
// checks, the samples of the body with their limits, the silence gate, then the recognizer
// child and the transcript's tidying.
#pragma once

#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "kivo/base/result.hpp"

namespace kivo::desktop {

inline constexpr std::size_t most_samples = 4800000;  // 300 s at 16,000 Hz
inline constexpr std::size_t fewest_samples = 8000;   // 0.5 s
inline constexpr std::size_t silence_window = 1600;   // 0.1 s
inline constexpr float silence_threshold = 0.004f;    // root mean square of a window

// The samples of a raw body: its whole 4-byte floats, little-endian, at most most_samples.
std::vector<float> samples_from_body(std::string_view body);

// The largest root mean square of the consecutive windows (the last may be shorter), worked out
// in single precision; a window whose value is not a number is passed over; 0 for none.
float peak_rms(std::span<const float> samples);

struct TranscribeRequest {
  bool raw = false;       // the body is raw bytes (not JSON arguments)
  std::string_view body;  // the raw body
  std::string hint;       // the x-lang header as read (empty when absent or unreadable)
};

// The text to paste (possibly empty), or "VOICE_FAILED", "VOICE_CPU" or "VOICE_NO_MODEL";
// closing_text when the application closes meanwhile.
Result<std::string> transcribe_request(const TranscribeRequest& request, std::stop_token stop);

}  // namespace kivo::desktop
