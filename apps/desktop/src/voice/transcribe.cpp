// The steps of voice_transcribe in their order.
#include "transcribe.hpp"

#include <cmath>
#include <cstring>

#include "cpu.hpp"
#include "kivo/base/closing.hpp"
#include "models.hpp"
#include "recognizer_child.hpp"
#include "transcript.hpp"

namespace kivo::desktop {

std::vector<float> samples_from_body(std::string_view body) {
  const std::size_t count = std::min(body.size() / sizeof(float), most_samples);
  std::vector<float> samples(count);
  // This build runs on x86-64, whose floats lie in memory little-endian as the page sends them.
  std::memcpy(samples.data(), body.data(), count * sizeof(float));
  return samples;
}

float peak_rms(std::span<const float> samples) {
  float peak = 0;
  for (std::size_t at = 0; at < samples.size(); at += silence_window) {
    const std::size_t n = std::min(silence_window, samples.size() - at);
    float sum = 0;
    for (std::size_t i = at; i < at + n; ++i) sum += samples[i] * samples[i];
    const float rms = std::sqrt(sum / static_cast<float>(n));
    if (!std::isnan(rms) && rms > peak) peak = rms;
  }
  return peak;
}

Result<std::string> transcribe_request(const TranscribeRequest& request, std::stop_token stop) {
  if (!request.raw) return fail("VOICE_FAILED");
  if (!voice_cpu_ok()) return fail("VOICE_CPU");
  const auto model = find_voice_model();
  if (!model) return fail("VOICE_NO_MODEL");
  const std::vector<float> samples = samples_from_body(request.body);
  if (samples.size() < fewest_samples) return std::string();
  if (peak_rms(samples) < silence_threshold) return std::string();
  auto raw = recognize_in_child(model->path, samples, request.hint, stop);
  if (!raw) {
    if (raw.error() == base::closing_text) return std::move(raw).take_error();
    return fail("VOICE_FAILED");
  }
  return finish_transcript(*raw);
}

}  // namespace kivo::desktop
