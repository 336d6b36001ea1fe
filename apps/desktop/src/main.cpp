// The kivo executable's entry: reads the command line and runs the application.
#include <cstdio>
#include <cstring>

#include "app/run_app.hpp"
#include "kivo/base/descriptor_limit.hpp"
#include "voice/catalogue.hpp"
#include "voice/recognizer/recognizer_mode.hpp"

int main(int argc, char** argv) {
  // kivo's own child for one transcription: nothing of the application starts.
  if (argc >= 2 && argv[1] == kivo::desktop::recognize_flag)
    return kivo::desktop::run_recognizer(argc, argv);
  kivo::desktop::RunOptions options;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--serve") == 0) {
      options.serve = true;
    } else {
      std::fprintf(stderr, "usage: kivo [--serve]\n");
      return 2;
    }
  }
#ifdef KIVO_TEST_SEAMS
  kivo::desktop::use_voice_catalogue_from_env();
#endif
  kivo::base::raise_descriptor_limit();
  return kivo::desktop::run_app(options);
}
