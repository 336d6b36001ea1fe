// whisper.cpp itself on the tiny model the test writes: the recognizer in-process (load,
// detection, decoding, freeing, clean under AddressSanitizer) and its failures; then the
// child kivo runs, through voice_transcribe: speech answers text, and damaged models of the
// right length (a header field that divides by zero, fails an assertion or asks for more
// memory than the child may have) answer VOICE_FAILED, while the process that asked goes on.
#include <gtest/gtest.h>

#include <cstring>

#include "crash/crash_log.hpp"
#include "desktop_fixture.hpp"
#include "tiny_model.hpp"
#include "voice/recognizer/recognizer_mode.hpp"
#include "voice/recognizer/transcribe_audio.hpp"
#include "voice_world.hpp"
#include "wav.hpp"

namespace kivo::desktop {
namespace {

using kivo::test::TempDir;
namespace field = kivo::test::tiny_model_field;

const std::vector<float>& jfk() {
  static const auto wav = kivo::test::read_wav(KIVO_JFK_WAV);
  return wav.samples;
}

std::string body_of(const std::vector<float>& samples) {
  return std::string(reinterpret_cast<const char*>(samples.data()), samples.size() * 4);
}

TEST(Recognizer, TranscribesSpeechWithTheTinyModelAndFreesWhatItMade) {
  TempDir dir("recognizer");
  const auto model = dir / "tiny.bin";
  kivo::test::write_tiny_model(model);
  ASSERT_EQ(kivo::test::read_wav(KIVO_JFK_WAV).rate, 16000u);
  for (const char* hint : {"en", "pt", ""}) {
    auto text = transcribe_audio(model.string(), jfk(), hint);
    ASSERT_TRUE(text.ok()) << text.error();
    // The tiny model's words are " w<token>"; one segment of one word.
    EXPECT_EQ(text->rfind(" w", 0), 0u) << *text;
  }
  // Half a second of silence is decoded too (the gate is the command's, not the recognizer's).
  EXPECT_TRUE(transcribe_audio(model.string(), std::vector<float>(8000, 0.0f), "").ok());
}

TEST(Recognizer, FailsOnWhatIsNoModel) {
  TempDir dir("recognizer");
  kivo::test::write_file(dir / "garbage.bin", std::string(4096, 'g'));
  kivo::test::write_file(dir / "empty.bin", "");
  EXPECT_FALSE(transcribe_audio((dir / "missing.bin").string(), jfk(), "en").ok());
  EXPECT_FALSE(transcribe_audio((dir / "garbage.bin").string(), jfk(), "en").ok());
  EXPECT_FALSE(transcribe_audio((dir / "empty.bin").string(), jfk(), "en").ok());
  EXPECT_EQ(transcribe_audio((dir / "a\xff.bin").string(), jfk(), "en").error(),
            "the model path is not valid UTF-8");
}

// The child, as voice_transcribe runs it; 1 GiB of address space for it here.
class RecognizerChild : public ::testing::Test {
 protected:
  void SetUp() override {
    use_voice_cpu_for_test(true);
    use_recognizer_for_test(RecognizerProgram{KIVO_RECOGNIZER_CHILD, {std::string(recognize_flag)}},
                            std::uint64_t{1} << 30);
    install_crash_log(crash_dir_.path());
  }
  void install(const std::string& bytes) {
    world_.catalogue({test::row_for("balanced", "tiny.bin", bytes)});
    world_.install("tiny.bin", bytes);
  }
  Answer transcribe() {
    return f_.call_raw("voice_transcribe", body_of(jfk()), {{"x-lang", "en"}});
  }

  test::VoiceWorld world_;
  TempDir crash_dir_{"voice-crash"};
  test::DesktopFixture f_;
};

TEST_F(RecognizerChild, AnswersTheTranscriptOfSpeech) {
  install(kivo::test::tiny_model_bytes());
  auto text = transcribe();
  ASSERT_TRUE(text.ok()) << text.error();
  EXPECT_EQ(text->get<std::string>().rfind("w", 0), 0u) << text->dump();
}

TEST_F(RecognizerChild, AnswersVoiceFailedForDamagedModelsAndGoesOn) {
  const std::string good = kivo::test::tiny_model_bytes();
  struct Case {
    const char* what;
    std::size_t offset;
    std::int32_t value;
  };
  const Case cases[] = {
      {"no attention heads: a division by zero", field::n_audio_head, 0},
      {"no decoder heads: a division by zero", field::n_text_head, 0},
      {"sides of different widths: a failed assertion", field::n_text_state, 32},
      {"an unknown weight type: an abort", field::ftype, 99},
      {"a hundred thousand layers: more memory than allowed", field::n_audio_layer, 100000},
      {"two billion vocabulary entries: memory without end", field::vocab_count(), 0x7fffffff},
      {"a mel filter too large to count", field::filter_n_fft, 0x7fffffff},
      {"no audio context", field::n_audio_ctx, 0},
      {"a vocabulary of a billion", field::n_vocab, 1 << 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    install(kivo::test::with_field(good, c.offset, c.value));
    EXPECT_EQ(transcribe().error(), "VOICE_FAILED");
  }
  // The faults are in the crash log; this process and its commands are as before.
  EXPECT_NE(kivo::test::read_file(crash_dir_ / "crash.log").find("the recognizer child"),
            std::string::npos);
  install(good);
  EXPECT_TRUE(transcribe().ok());
  EXPECT_TRUE(f_.call("get_state").ok());
}

}  // namespace
}  // namespace kivo::desktop
