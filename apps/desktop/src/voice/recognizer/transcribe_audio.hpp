// whisper.cpp on one recording: load the model, detect the language, decode greedily with the
// vocabulary prompt, and answer the text of the segments that hold speech. Runs only inside
// the recognizer child (recognizer_mode.hpp), never in kivo's own process.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "kivo/base/result.hpp"

namespace kivo::desktop {

// The raw transcript: the segments' texts joined, those with a no-speech probability above
// the cut-off left out. Everything whisper.cpp made is freed on every way out. Fails when the
// path is not valid UTF-8 or holds a NUL, or the model, its state, the spectrogram or the
// decoding fails.
Result<std::string> transcribe_audio(const std::string& model_path, std::span<const float> samples,
                                     std::string_view hint);

}  // namespace kivo::desktop
