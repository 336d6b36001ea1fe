// The recognizer child: limits, samples in, transcript out.
#include "recognizer_mode.hpp"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <whisper.h>

#include "kivo/base/posix_io.hpp"
#include "transcribe_audio.hpp"

namespace kivo::desktop {

namespace {

// The most the parent sends: 300 s at 16,000 Hz, as floats.
constexpr std::size_t most_input_bytes = 4800000 * sizeof(float);

void warnings_only(ggml_log_level level, const char* text, void*) {
  if (level == GGML_LOG_LEVEL_WARN || level == GGML_LOG_LEVEL_ERROR) std::fputs(text, stderr);
}

}  // namespace

int run_recognizer(int argc, char** argv) {
  // Ends with kivo even when kivo is killed outright.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (argc != 5) {
    std::fputs("usage: kivo --recognize <address-space bytes> <model> <language>\n", stderr);
    return 2;
  }
  std::uint64_t memory = 0;
  const std::string_view limit_text(argv[2]);
  if (std::from_chars(limit_text.data(), limit_text.data() + limit_text.size(), memory).ec !=
      std::errc{}) {
    std::fputs("recognizer: the address-space limit is not a number\n", stderr);
    return 2;
  }
#ifndef __SANITIZE_ADDRESS__
  // A damaged model that asks for too much memory fails to get it. (AddressSanitizer reserves
  // far more address space than this for itself; its builds limit the child through
  // ASAN_OPTIONS instead.)
  const rlimit limit{memory, memory};
  if (::setrlimit(RLIMIT_AS, &limit) != 0) {
    std::fprintf(stderr, "recognizer: %s\n", base::system_error_text(errno).c_str());
    return recognizer_failed;
  }
#endif
  whisper_log_set(warnings_only, nullptr);
  // ggml's fatal errors would otherwise start a debugger to print a backtrace.
  ::setenv("GGML_NO_BACKTRACE", "1", 1);

  std::string input;
  char buf[65536];
  for (;;) {
    const ssize_t got = ::read(0, buf, sizeof buf);
    if (got > 0) {
      if (input.size() + static_cast<std::size_t>(got) > most_input_bytes + sizeof(float)) {
        std::fputs("recognizer: more samples than a recording holds\n", stderr);
        return recognizer_failed;
      }
      input.append(buf, static_cast<std::size_t>(got));
    } else if (got < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  std::vector<float> samples(input.size() / sizeof(float));
  std::memcpy(samples.data(), input.data(), samples.size() * sizeof(float));
  input = std::string();

  auto text = transcribe_audio(argv[3], samples, argv[4]);
  if (!text) {
    std::fprintf(stderr, "recognizer: %s\n", text.error().c_str());
    return recognizer_failed;
  }
  if (auto written = base::write_all(1, *text); !written) return recognizer_failed;
  return 0;
}

}  // namespace kivo::desktop
