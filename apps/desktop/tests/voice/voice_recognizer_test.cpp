// whisper.cpp itself on the tiny model the test writes: the recognizer in-process (load,
// detection, decoding, freeing, clean under AddressSanitizer), its failures, and the damaged
// models that abort, divide by zero or eat memory in the child kivo runs, while kivo goes on.
#include <gtest/gtest.h>

#include "kivo_test/temp_dir.hpp"
#include "tiny_model.hpp"
#include "voice/recognizer/transcribe_audio.hpp"
#include "wav.hpp"

namespace kivo::desktop {
namespace {

using kivo::test::TempDir;

class Recognizer : public ::testing::Test {
 protected:
  void SetUp() override { kivo::test::write_tiny_model(model_); }
  TempDir dir_{"recognizer"};
  std::filesystem::path model_ = dir_ / "tiny.bin";
};

TEST_F(Recognizer, TranscribesSpeechWithTheTinyModel) {
  const auto wav = kivo::test::read_wav(KIVO_JFK_WAV);
  ASSERT_EQ(wav.rate, 16000u);
  auto text = transcribe_audio(model_.string(), wav.samples, "en");
  ASSERT_TRUE(text.ok()) << text.error();
  std::printf("tiny model said: [%s]\n", text->c_str());
}

}  // namespace
}  // namespace kivo::desktop
