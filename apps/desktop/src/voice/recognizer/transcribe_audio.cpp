// The recognizer's run on whisper.cpp, in the order of its calls.
#include "transcribe_audio.hpp"

#include <memory>
#include <thread>
#include <vector>

#include <whisper.h>

#include "kivo/base/utf8.hpp"
#include "voice/decoding.hpp"

namespace kivo::desktop {

namespace {

struct FreeContext {
  void operator()(whisper_context* c) const { whisper_free(c); }
};
struct FreeState {
  void operator()(whisper_state* s) const { whisper_free_state(s); }
};

}  // namespace

Result<std::string> transcribe_audio(const std::string& model_path, std::span<const float> samples,
                                     std::string_view hint) {
  if (!base::is_valid_utf8(model_path) || model_path.find('\0') != std::string::npos)
    return fail("the model path is not valid UTF-8");
  if (samples.size() > static_cast<std::size_t>(INT32_MAX)) return fail("too many samples");
  const int count = static_cast<int>(samples.size());

  // 1. The model, without a state of its own.
  whisper_context_params cparams = whisper_context_default_params();
  cparams.use_gpu = false;
  cparams.flash_attn = false;
  cparams.gpu_device = 0;
  cparams.dtw_token_timestamps = false;
  cparams.dtw_aheads_preset = WHISPER_AHEADS_NONE;
  cparams.dtw_n_top = -1;
  cparams.dtw_aheads = {0, nullptr};
  cparams.dtw_mem_size = 134217728;
  // Declared before the state: freed after it.
  std::unique_ptr<whisper_context, FreeContext> ctx(
      whisper_init_from_file_with_params_no_state(model_path.c_str(), cparams));
  if (!ctx) return fail("the model did not load");
  // 2. The decoding state.
  std::unique_ptr<whisper_state, FreeState> state(whisper_init_state(ctx.get()));
  if (!state) return fail("the decoding state was not made");
  // 3.
  const int threads = recognizer_threads(std::thread::hardware_concurrency());
  // 4.
  if (whisper_pcm_to_mel_with_state(ctx.get(), state.get(), samples.data(), count, threads) != 0)
    return fail("the spectrogram failed");
  // 5. The spoken language.
  std::vector<float> probs(static_cast<std::size_t>(whisper_lang_max_id()) + 1);
  const char* detected = nullptr;
  if (const int id =
          whisper_lang_auto_detect_with_state(ctx.get(), state.get(), 0, threads, probs.data());
      id >= 0) {
    detected = whisper_lang_str(id);
  }
  // 6, 7.
  const std::string language = decoding_language(detected, hint);
  const char* prompt = vocabulary_prompt(language);
  // 8.
  whisper_full_params params = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
  params.greedy.best_of = 1;
  params.n_threads = threads;
  params.print_special = false;
  params.print_progress = false;
  params.print_realtime = false;
  params.print_timestamps = false;
  params.suppress_blank = true;
  params.suppress_nst = true;
  params.language = language.c_str();
  params.initial_prompt = prompt;
  // 9.
  if (whisper_full_with_state(ctx.get(), state.get(), params, samples.data(), count) != 0)
    return fail("the decoding failed");
  // 10.
  std::string text;
  const int segments = whisper_full_n_segments_from_state(state.get());
  for (int i = 0; i < segments; ++i) {
    if (whisper_full_get_segment_no_speech_prob_from_state(state.get(), i) > no_speech_cutoff)
      continue;
    if (const char* piece = whisper_full_get_segment_text_from_state(state.get(), i))
      text += base::utf8_lossy(piece);
  }
  // 13. The state, then the context, as the pointers go.
  return text;
}

}  // namespace kivo::desktop
