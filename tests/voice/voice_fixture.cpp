// The dictation fixtures for tests outside C++ (the page's end-to-end tests, the benchmark):
//   kivo_voice_fixture tiny-model <file>     writes the tiny whisper model
//   kivo_voice_fixture certificate <folder>  writes ca.pem, cert.pem and key.pem for 127.0.0.1
#include <cstdio>
#include <cstring>
#include <exception>

#include "tiny_model.hpp"
#include "tls_fixture.hpp"

int main(int argc, char** argv) {
  try {
    if (argc == 3 && std::strcmp(argv[1], "tiny-model") == 0) {
      kivo::test::write_tiny_model(argv[2]);
      return 0;
    }
    if (argc == 3 && std::strcmp(argv[1], "certificate") == 0) {
      kivo::test::make_tls_files(argv[2]);
      return 0;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kivo_voice_fixture: %s\n", e.what());
    return 1;
  }
  std::fprintf(stderr, "usage: kivo_voice_fixture tiny-model <file> | certificate <folder>\n");
  return 2;
}
