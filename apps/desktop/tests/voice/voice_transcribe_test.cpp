// voice_transcribe through the command table with a stand-in recognizer: the order of its
// checks, the body's limits, the silence gate, the language header, the transcript's tidying,
// and every way the child can fail (reported, died, killed past its deadline, stopped with the
// application), each answering VOICE_FAILED with the faults in the crash log.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>

#include "crash/crash_log.hpp"
#include "desktop_fixture.hpp"
#include "voice/decoding.hpp"
#include "voice/transcribe.hpp"
#include "voice/transcript.hpp"
#include "voice_world.hpp"

namespace kivo::desktop {
namespace {

using namespace std::chrono_literals;
using kivo::test::read_file;
using test::VoiceWorld;

std::string body_of(const std::vector<float>& samples) {
  return std::string(reinterpret_cast<const char*>(samples.data()), samples.size() * 4);
}

std::vector<float> loud(std::size_t n, float value = 0.5f) { return std::vector<float>(n, value); }

// A world whose one model is a script for the stand-in recognizer (see standin_recognizer.cpp).
class Transcribe : public ::testing::Test {
 protected:
  void SetUp() override {
    use_voice_cpu_for_test(true);
    use_recognizer_for_test(RecognizerProgram{KIVO_STANDIN_RECOGNIZER, {}});
    install_crash_log(crash_dir_.path());
  }
  void script(const std::string& text) {
    world_.catalogue({test::row_for("balanced", "standin.bin", text)});
    world_.install("standin.bin", text);
  }
  Answer transcribe(const std::string& body, std::map<std::string, std::string> headers = {}) {
    return f_.call_raw("voice_transcribe", body, std::move(headers));
  }
  std::string crash_log() {
    const auto log = crash_dir_ / "crash.log";
    return std::filesystem::exists(log) ? read_file(log) : "";
  }

  VoiceWorld world_;
  kivo::test::TempDir crash_dir_{"voice-crash"};
  test::DesktopFixture f_;
};

TEST_F(Transcribe, ChecksTheBodyThenTheProcessorThenTheModel) {
  // JSON arguments instead of samples.
  EXPECT_EQ(f_.call_raw("voice_transcribe", "", {}, false).error(), "VOICE_FAILED");
  // No model and no processor: the processor is named first.
  use_voice_cpu_for_test(false);
  EXPECT_EQ(transcribe(body_of(loud(16000))).error(), "VOICE_CPU");
  use_voice_cpu_for_test(true);
  EXPECT_EQ(transcribe(body_of(loud(16000))).error(), "VOICE_NO_MODEL");
  script("report");
  use_voice_cpu_for_test(false);
  EXPECT_EQ(transcribe(body_of(loud(16000))).error(), "VOICE_CPU");
}

// Which samples reach the recognizer: the stand-in reports what it was given; the empty
// answer means it never ran.
TEST_F(Transcribe, UsesTheSamplesWithinTheLimitsAndPastTheSilenceGate) {
  script("report");
  auto with = [](std::vector<float> s, std::size_t at, std::size_t n, float v) {
    for (std::size_t i = at; i < at + n; ++i) s[i] = v;
    return s;
  };
  // One window of 1,600 samples at an RMS of 0.005 somewhere in silence.
  const auto quiet = with(std::vector<float>(48000, 0.0f), 16000, 1600, 0.005f);
  // The same at 0.0039: still silence.
  const auto silent = with(std::vector<float>(48000, 0.0f), 16000, 1600, 0.0039f);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::vector<float> longest = loud(most_samples + 1, 0.25f);
  longest.back() = 0.75f;  // the sample past the limit
  struct Case {
    const char* what;
    std::string body;
    std::string answer;
  };
  const Case cases[] = {
      {"7,999 samples of loud audio", body_of(loud(7999)), ""},
      {"8,000 samples", body_of(loud(8000)),
       "samples=8000 first=0.5 last=0.5 hint= memory=4294967296"},
      {"8,000 samples and three bytes more", body_of(loud(8000)) + "abc",
       "samples=8000 first=0.5 last=0.5 hint= memory=4294967296"},
      {"4,800,001 samples: the last is left out", body_of(longest),
       "samples=4800000 first=0.25 last=0.25 hint= memory=4294967296"},
      {"all zero", body_of(std::vector<float>(32000, 0.0f)), ""},
      {"one window at an RMS of 0.005", body_of(quiet),
       "samples=48000 first=0 last=0 hint= memory=4294967296"},
      {"one window at an RMS of 0.0039", body_of(silent), ""},
      {"a window that is not a number, the rest silent",
       body_of(with(std::vector<float>(16000, 0.0f), 0, 1600, nan)), ""},
      {"a window that is not a number beside a loud one",
       body_of(with(with(std::vector<float>(16000, 0.0f), 0, 1600, nan), 8000, 1600, 0.5f)),
       "samples=16000 first=nan last=0 hint= memory=4294967296"},
      {"only the last, shorter window is loud",
       body_of(with(std::vector<float>(8100, 0.0f), 8000, 100, 0.5f)),
       "samples=8100 first=0 last=0.5 hint= memory=4294967296"},
  };
  for (const Case& c : cases) {
    auto answer = transcribe(c.body);
    ASSERT_TRUE(answer.ok()) << c.what << ": " << answer.error();
    EXPECT_EQ(answer->get<std::string>(), c.answer) << c.what;
  }
}

TEST_F(Transcribe, PassesTheLanguageHeaderOnlyWhenItIsVisibleAscii) {
  script("report");
  struct Case {
    std::optional<std::string> header;
    const char* hint;  // in hexadecimal, as the stand-in reports it
  };
  const Case cases[] = {
      {"en", "656e"}, {"pt", "7074"}, {"p\tt", "700974"}, {"~ !", "7e2021"}, {std::nullopt, ""},
      {"", ""},       {"e\x7fn", ""}, {"\xc3\xa9", ""},   {"e\x1bn", ""},
  };
  for (const Case& c : cases) {
    std::map<std::string, std::string> headers;
    if (c.header) headers["x-lang"] = *c.header;
    auto answer = transcribe(body_of(loud(8000)), headers);
    ASSERT_TRUE(answer.ok()) << answer.error();
    EXPECT_NE(answer->get<std::string>().find(" hint=" + std::string(c.hint) + " "),
              std::string::npos)
        << answer->get<std::string>();
  }
}

TEST_F(Transcribe, AnswersTheTranscriptTidied) {
  struct Case {
    const char* what;
    std::string raw;
    std::string answer;
  };
  const Case cases[] = {
      {"noise tags", " [Música] Olá (risos) mundo (exemplo)", "Olá mundo (exemplo)"},
      {"only an annotation", "[BLANK_AUDIO]", ""},
      {"control characters never reach the terminal",
       "rm -rf x\x03\x04 and\x1b[201~ then\x7f \xc2\x9b"
       "done\r\nok",
       "rm -rf x and [201~ then done ok"},
      {"invalid UTF-8 becomes U+FFFD", "a\xff b", "a\xef\xbf\xbd b"},
      {"white space of every kind",
       "\t a\xc2\xa0 b\xe3\x80\x80"
       "c  \n",
       "a b c"},
  };
  for (const Case& c : cases) {
    script("answer\n" + c.raw);
    auto answer = transcribe(body_of(loud(8000)));
    ASSERT_TRUE(answer.ok()) << c.what << ": " << answer.error();
    EXPECT_EQ(answer->get<std::string>(), c.answer) << c.what;
  }
}

TEST_F(Transcribe, RunsTheRecognizerAloneInAProcessGroupOfItsOwn) {
  script("process");
  auto answer = transcribe(body_of(loud(8000)));
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(answer->get<std::string>(), "fds=0,1,2 leader=1");
}

// A failure the recognizer reports is no fault; a child that dies, floods or outlives its
// deadline is one, and the crash log says so. Each answers VOICE_FAILED, and the next call
// works.
TEST_F(Transcribe, AnswersVoiceFailedForEveryFailureOfTheChild) {
  world_.durations->recognizer_base = 1500ms;
  world_.durations->recognizer_per_second = 0ms;
  struct Case {
    const char* script;
    const char* logged;  // in the crash log, or null for nothing
  };
  const Case cases[] = {
      {"fail\nthe model did not load", nullptr},
      {"abort", "was ended by signal 6 (SIGABRT"},
      {"segv", "was ended by signal 11 (SIGSEGV"},
      {"exit7", "exited with code 7"},
      {"sleep", "did not answer in time and was killed"},
      {"flood", "wrote more than a transcript and was killed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    std::filesystem::remove(crash_dir_ / "crash.log");
    script(c.script);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(transcribe(body_of(loud(8000))).error(), "VOICE_FAILED");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    const std::string log = crash_log();
    if (c.logged) {
      EXPECT_NE(log.find(c.logged), std::string::npos) << log;
      EXPECT_NE(log.find("the recognizer child (model "), std::string::npos) << log;
    } else {
      EXPECT_EQ(log, "");
    }
  }
  // The abort's own words reach the log.
  script("abort");
  (void)transcribe(body_of(loud(8000)));
  EXPECT_NE(crash_log().find("stand-in: aborting as asked"), std::string::npos);
  script("answer\nstill here");
  EXPECT_EQ(transcribe(body_of(loud(8000)))->get<std::string>(), "still here");
}

TEST_F(Transcribe, GivesTheChildSixtySecondsAndFourTimesItsAudio) {
  // Shortened: a base of 0.3 s and 0.4 s per second of audio. The stand-in sleeps a minute, so
  // it is killed at the deadline: after 0.3 + 2 x 0.4 s for 2 s of audio.
  world_.durations->recognizer_base = 300ms;
  world_.durations->recognizer_per_second = 400ms;
  script("sleep");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(transcribe(body_of(loud(32000))).error(), "VOICE_FAILED");
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, 1100ms);
  EXPECT_LT(waited, 8s);
}

TEST_F(Transcribe, EndsAtOnceWhenTheApplicationStops) {
  script("sleep");
  std::thread stopper([&] {
    std::this_thread::sleep_for(300ms);
    f_.app().voice_work.request_stop();
  });
  const auto start = std::chrono::steady_clock::now();
  auto answer = transcribe(body_of(loud(8000)));
  stopper.join();
  EXPECT_EQ(answer.error(), "the application is closing");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  EXPECT_EQ(crash_log(), "");
}

TEST(NoiseTags, AreRemovedInOnePassWithoutNesting) {
  struct Case {
    const char* transcript;
    const char* answer;
  };
  const Case cases[] = {
      {"[Música] Olá (risos) mundo (exemplo)", "Olá mundo (exemplo)"},
      {"Done (Silence.)", "Done"},
      {"ok ( applause... )", "ok"},
      {"ok (. music)", "ok (. music)"},
      {"[a [b] c]", "c]"},
      {"texto [sem fim", "texto [sem fim"},
      {") só fecha", ") só fecha"},
      {"[BLANK_AUDIO]", ""},
      {"(MÚSICA) (Inaudível) (RUÍDO) (tosse) (Silêncio) fim", "fim"},
      {"(risos", "(risos"},
      {"a (laughs)(laughter)(noise)(aplausos) b", "a b"},
      {"(musica)", "(musica)"},  // not the word without its accent
  };
  for (const Case& c : cases)
    EXPECT_EQ(tidy_transcript(strip_noise_tags(c.transcript)), c.answer) << c.transcript;
}

TEST(Decoding, ChoosesTheLanguagePromptAndThreads) {
  EXPECT_EQ(decoding_language("pt", "en"), "pt");  // the detected language wins
  EXPECT_EQ(decoding_language(nullptr, "en"), "en");
  EXPECT_EQ(decoding_language(nullptr, ""), "auto");
  EXPECT_EQ(std::string(vocabulary_prompt("pt")), prompt_pt);
  EXPECT_EQ(std::string(vocabulary_prompt("en")), prompt_en);
  EXPECT_EQ(vocabulary_prompt("de"), nullptr);
  EXPECT_EQ(vocabulary_prompt("auto"), nullptr);
  EXPECT_EQ(recognizer_threads(0), 4);
  EXPECT_EQ(recognizer_threads(3), 3);
  EXPECT_EQ(recognizer_threads(8), 8);
  EXPECT_EQ(recognizer_threads(64), 8);
}

}  // namespace
}  // namespace kivo::desktop
