// Writing the tiny whisper model: header, mel filters, vocabulary, then every tensor the
// loader asks for, by name and shape.
#include "tiny_model.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <vector>

namespace kivo::test {

namespace {

constexpr std::int32_t n_vocab = 51865;  // the multilingual vocabulary
constexpr std::int32_t n_audio_ctx = 1500;
constexpr std::int32_t n_state = 64;
constexpr std::int32_t n_head = 1;
constexpr std::int32_t n_layer = 1;
constexpr std::int32_t n_text_ctx = 448;
constexpr std::int32_t n_mels = 80;
constexpr std::int32_t ftype_f16 = 1;
constexpr std::int32_t n_fft = 201;
// The ordinary text tokens the file lists; the loader adds the special ones after them.
constexpr std::int32_t text_tokens = 50257;

class Writer {
 public:
  void i32(std::int32_t v) { raw(&v, sizeof v); }
  void f32(float v) { raw(&v, sizeof v); }
  void f16(float v) {
    std::uint16_t h = half(v);
    raw(&h, sizeof h);
  }
  void raw(const void* p, std::size_t n) { bytes.append(static_cast<const char*>(p), n); }
  std::string bytes;

 private:
  // Round to nearest of a float well inside the half range (the weights are small).
  static std::uint16_t half(float f) {
    std::uint32_t x;
    std::memcpy(&x, &f, sizeof x);
    const std::uint32_t sign = (x >> 16) & 0x8000;
    const int exp = static_cast<int>((x >> 23) & 0xff) - 127 + 15;
    std::uint32_t mant = x & 0x7fffff;
    if (exp <= 0) return static_cast<std::uint16_t>(sign);  // too small: zero
    if (exp >= 31) return static_cast<std::uint16_t>(sign | 0x7c00);
    mant += 0x1000;  // rounding
    if (mant & 0x800000) return half_bits(sign, exp + 1, 0);
    return half_bits(sign, exp, mant >> 13);
  }
  static std::uint16_t half_bits(std::uint32_t sign, int exp, std::uint32_t mant) {
    if (exp >= 31) return static_cast<std::uint16_t>(sign | 0x7c00);
    return static_cast<std::uint16_t>(sign | (static_cast<std::uint32_t>(exp) << 10) | mant);
  }
};

// A fixed stream of numbers in [-1, 1).
class Noise {
 public:
  float next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    return static_cast<float>(state_ >> 40) / static_cast<float>(1u << 23) - 1.0f;
  }

 private:
  std::uint64_t state_ = 0x9E3779B97F4A7C15ull;
};

enum class Fill { noise, ones, zeros, constant };

// The decoder ends every segment after one word: its last norm adds end_bias to every
// component, and the output row of the end-of-text token (the embeddings are tied) points the
// same way, so its logit is end_bias * end_weight * n_state / 8 above the others' spread
// (layer norm leaves nothing along that direction of its own). The first step, where the
// decoder suppresses the end token, still picks a word from the audio.
constexpr float end_bias = 0.5f;
constexpr float end_weight = 10.0f;
constexpr std::int32_t end_token = 50257;  // multilingual <|endoftext|>

void tensor(Writer& w, Noise& noise, const std::string& name, std::vector<std::int32_t> ne,
            bool half, Fill fill = Fill::noise, float scale = 0.1f) {
  w.i32(static_cast<std::int32_t>(ne.size()));
  w.i32(static_cast<std::int32_t>(name.size()));
  w.i32(half ? 1 : 0);
  std::int64_t count = 1;
  for (auto n : ne) {
    w.i32(n);
    count *= n;
  }
  w.raw(name.data(), name.size());
  for (std::int64_t i = 0; i < count; ++i) {
    const float v = fill == Fill::ones       ? 1.0f
                    : fill == Fill::zeros    ? 0.0f
                    : fill == Fill::constant ? scale
                                             : noise.next() * scale;
    if (half)
      w.f16(v);
    else
      w.f32(v);
  }
}

// The layers of one side; `cross` adds the decoder's attention over the audio.
void block(Writer& w, Noise& noise, const std::string& prefix, bool cross) {
  const auto p = [&](const char* part) { return prefix + part; };
  auto norm = [&](const std::string& at) {
    tensor(w, noise, at + ".weight", {n_state}, false, Fill::ones);
    tensor(w, noise, at + ".bias", {n_state}, false, Fill::zeros);
  };
  auto attention = [&](const std::string& at) {
    tensor(w, noise, at + ".query.weight", {n_state, n_state}, true);
    tensor(w, noise, at + ".query.bias", {n_state}, false);
    tensor(w, noise, at + ".key.weight", {n_state, n_state}, true);
    tensor(w, noise, at + ".value.weight", {n_state, n_state}, true);
    tensor(w, noise, at + ".value.bias", {n_state}, false);
    tensor(w, noise, at + ".out.weight", {n_state, n_state}, true);
    tensor(w, noise, at + ".out.bias", {n_state}, false);
  };
  norm(p("mlp_ln"));
  tensor(w, noise, p("mlp.0.weight"), {n_state, 4 * n_state}, true);
  tensor(w, noise, p("mlp.0.bias"), {4 * n_state}, false);
  tensor(w, noise, p("mlp.2.weight"), {4 * n_state, n_state}, true);
  tensor(w, noise, p("mlp.2.bias"), {n_state}, false);
  norm(p("attn_ln"));
  attention(p("attn"));
  if (cross) {
    norm(p("cross_attn_ln"));
    attention(p("cross_attn"));
  }
}

void token_embedding(Writer& w, Noise& noise) {
  const std::string name = "decoder.token_embedding.weight";
  w.i32(2);
  w.i32(static_cast<std::int32_t>(name.size()));
  w.i32(1);
  w.i32(n_state);
  w.i32(n_vocab);
  w.raw(name.data(), name.size());
  for (std::int32_t t = 0; t < n_vocab; ++t)
    for (std::int32_t i = 0; i < n_state; ++i) w.f16(t == end_token ? end_weight : noise.next());
}

std::string build() {
  Writer w;
  Noise noise;
  w.i32(0x67676d6c);  // "ggml"
  for (std::int32_t v : {n_vocab, n_audio_ctx, n_state, n_head, n_layer, n_text_ctx, n_state,
                         n_head, n_layer, n_mels, ftype_f16})
    w.i32(v);
  // Mel filters: each band a triangle over its share of the spectrum.
  w.i32(n_mels);
  w.i32(n_fft);
  for (int m = 0; m < n_mels; ++m) {
    const float centre = (m + 1.0f) * (n_fft - 1) / (n_mels + 1.0f);
    for (int f = 0; f < n_fft; ++f) w.f32(std::max(0.0f, 1.0f - std::fabs(f - centre) / 2.5f));
  }
  // Vocabulary: token 220 is the blank the decoder suppresses at the start; the others are
  // short words of their own.
  w.i32(text_tokens);
  for (std::int32_t i = 0; i < text_tokens; ++i) {
    const std::string word = i == 220 ? " " : " w" + std::to_string(i);
    w.i32(static_cast<std::int32_t>(word.size()));
    w.raw(word.data(), word.size());
  }
  // Encoder.
  tensor(w, noise, "encoder.positional_embedding", {n_state, n_audio_ctx}, false);
  tensor(w, noise, "encoder.conv1.weight", {3, n_mels, n_state}, true);
  tensor(w, noise, "encoder.conv1.bias", {1, n_state}, false);
  tensor(w, noise, "encoder.conv2.weight", {3, n_state, n_state}, true);
  tensor(w, noise, "encoder.conv2.bias", {1, n_state}, false);
  tensor(w, noise, "encoder.ln_post.weight", {n_state}, false, Fill::ones);
  tensor(w, noise, "encoder.ln_post.bias", {n_state}, false, Fill::zeros);
  block(w, noise, "encoder.blocks.0.", false);
  // Decoder.
  tensor(w, noise, "decoder.positional_embedding", {n_state, n_text_ctx}, false);
  token_embedding(w, noise);
  tensor(w, noise, "decoder.ln.weight", {n_state}, false, Fill::ones);
  tensor(w, noise, "decoder.ln.bias", {n_state}, false, Fill::constant, end_bias);
  block(w, noise, "decoder.blocks.0.", true);
  return std::move(w.bytes);
}

}  // namespace

std::string tiny_model_bytes() {
  static const std::string bytes = build();
  return bytes;
}

void write_tiny_model(const std::filesystem::path& path) {
  const std::string bytes = tiny_model_bytes();
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write the tiny model to " + path.string());
}

std::size_t tiny_model_field::vocab_count() { return 56 + 4 * n_mels * n_fft; }

std::string with_field(std::string bytes, std::size_t offset, std::int32_t value) {
  std::memcpy(bytes.data() + offset, &value, sizeof value);
  return bytes;
}

}  // namespace kivo::test
