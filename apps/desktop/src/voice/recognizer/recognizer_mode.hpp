// kivo in recognizer mode, the child that runs whisper.cpp for one transcription, so that no
// fault of the recognizer or of a damaged model file can end kivo and its terminals:
//
//   kivo --recognize <address-space bytes> <model path> <language hint>
//
// Standard input: the samples, 32-bit little-endian floats, to its end. Standard output: the
// raw transcript. Exit 0 when it answered; recognizer_failed with the reason on standard error
// when the model or the decoding failed; any other end is a fault. The child limits its own
// address space, dies with its parent, and passes only whisper.cpp's warnings and errors to
// standard error.
#pragma once

#include <string_view>

namespace kivo::desktop {

inline constexpr std::string_view recognize_flag = "--recognize";
// The exit code of a failure the recognizer reports itself (not 1, which the sanitizers and
// many faults use).
inline constexpr int recognizer_failed = 3;

// The child's entry; argv[1] is recognize_flag. Answers the exit code.
int run_recognizer(int argc, char** argv);

}  // namespace kivo::desktop
