// Running the recognizer as a child process (kivo --recognize): the samples go down its input,
// the transcript comes back on its output. The child leads a process group of its own, gets
// only its three pipes, and is killed when it outlives its deadline (60 s plus 4 times the
// audio's length) or when the application closes. A child that dies or is killed that way is a
// fault of the recognizer: it is written to the crash log as a panic would be.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "kivo/base/result.hpp"

namespace kivo::desktop {

// The address space the child may use.
inline constexpr std::uint64_t recognizer_memory = std::uint64_t{4} << 30;

// The raw transcript, or why there is none: the child's own reason (exit 1), its death, its
// deadline, or closing_text when `stop` ended it.
Result<std::string> recognize_in_child(const std::filesystem::path& model,
                                       std::span<const float> samples, std::string_view hint,
                                       std::stop_token stop);

// The program started as the recognizer and the arguments before its own: this executable
// itself (through /proc/self/exe, so an executable replaced by an update still starts the
// build that runs) and "--recognize".
struct RecognizerProgram {
  std::string program;
  std::vector<std::string> args;
};

#ifdef KIVO_TEST_SEAMS
// Another recognizer program (a stand-in, or a test build of the real one) and address-space
// limit for this process; none: the built ones again.
void use_recognizer_for_test(std::optional<RecognizerProgram> program,
                             std::optional<std::uint64_t> memory = std::nullopt);
#endif

}  // namespace kivo::desktop
