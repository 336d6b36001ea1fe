// The real-time factor of transcription (seconds of work per second of audio) on jfk.wav:
// voice_transcribe's recognizer child, from the samples to the tidied text (a fresh child that
// loads the model, detects the language and decodes), beside whisper-cli run the same way
// (-l auto -nfa -sns -bs 1 -bo 1) with the same threads, model and the prompt our recognizer
// chooses for the language it detects. Medians of 10 runs each, alternated. On the tiny test
// model, and on a real model when KIVO_BENCH_WHISPER_MODEL names one.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <whisper.h>

#include "bench_table.hpp"
#include "kivo_test/temp_dir.hpp"
#include "tiny_model.hpp"
#include "voice/decoding.hpp"
#include "voice/recognizer/recognizer_mode.hpp"
#include "voice/recognizer_child.hpp"
#include "voice/transcript.hpp"
#include "wav.hpp"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The language the recognizer detects on these samples, as our recognizer asks for it.
std::string detected_language(const std::string& model, const std::vector<float>& samples,
                              int threads) {
  whisper_log_set([](ggml_log_level, const char*, void*) {}, nullptr);
  whisper_context_params cparams = whisper_context_default_params();
  cparams.use_gpu = false;
  cparams.flash_attn = false;
  whisper_context* ctx = whisper_init_from_file_with_params_no_state(model.c_str(), cparams);
  if (!ctx) throw std::runtime_error("the model did not load: " + model);
  whisper_state* state = whisper_init_state(ctx);
  whisper_pcm_to_mel_with_state(ctx, state, samples.data(), static_cast<int>(samples.size()),
                                threads);
  std::vector<float> probs(static_cast<std::size_t>(whisper_lang_max_id()) + 1);
  const int id = whisper_lang_auto_detect_with_state(ctx, state, 0, threads, probs.data());
  std::string lang = id >= 0 && whisper_lang_str(id) ? whisper_lang_str(id) : "auto";
  whisper_free_state(state);
  whisper_free(ctx);
  return lang;
}

void run_cli(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  std::vector<std::string> all = args;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("whisper-cli did not start");
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error("whisper-cli failed");
}

void measure(const std::string& label, const std::string& model, const std::vector<float>& samples,
             double audio_seconds) {
  const int threads = kivo::desktop::recognizer_threads(std::thread::hardware_concurrency());
  const std::string lang = detected_language(model, samples, threads);
  const char* prompt = kivo::desktop::vocabulary_prompt(lang);
  std::vector<std::string> cli = {KIVO_WHISPER_CLI,
                                  "-m",
                                  model,
                                  "-f",
                                  KIVO_JFK_WAV,
                                  "-l",
                                  "auto",
                                  "-nfa",
                                  "-sns",
                                  "-bs",
                                  "1",
                                  "-bo",
                                  "1",
                                  "-t",
                                  std::to_string(threads),
                                  "-np"};
  if (prompt) {
    cli.emplace_back("--prompt");
    cli.emplace_back(prompt);
  }
  std::vector<double> ours, floor;
  for (int i = 0; i < 10; ++i) {
    auto t = Clock::now();
    auto text = kivo::desktop::recognize_in_child(model, samples, "en", {});
    if (!text) throw std::runtime_error("the recognizer failed: " + text.error());
    (void)kivo::desktop::finish_transcript(*text);
    ours.push_back(seconds_since(t) / audio_seconds);
    t = Clock::now();
    run_cli(cli);
    floor.push_back(seconds_since(t) / audio_seconds);
  }
  kivo::bench::table_row({"voice_transcribe real-time factor, jfk.wav, " + label + " (median)",
                          kivo::bench::median(ours), kivo::bench::median(floor), "x",
                          kivo::bench::Goal::ratio_at_most, 1.1,
                          "floor: whisper-cli -l auto -nfa -sns -bs 1 -bo 1, " +
                              std::to_string(threads) + " threads, language " + lang});
}

}  // namespace

int main(int argc, char** argv) {
  // The recognizer child of the runs below is this program (as it is kivo for kivo).
  if (argc >= 2 && argv[1] == kivo::desktop::recognize_flag)
    return kivo::desktop::run_recognizer(argc, argv);
  try {
    const auto wav = kivo::test::read_wav(KIVO_JFK_WAV);
    const double audio_seconds = static_cast<double>(wav.samples.size()) / 16000.0;
    kivo::test::TempDir dir("voice-bench");
    const auto tiny = dir / "tiny.bin";
    kivo::test::write_tiny_model(tiny);
    measure("the tiny test model", tiny.string(), wav.samples, audio_seconds);
    if (const char* real = std::getenv("KIVO_BENCH_WHISPER_MODEL"); real && *real)
      measure(std::filesystem::path(real).filename().string(), real, wav.samples, audio_seconds);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "voice_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
