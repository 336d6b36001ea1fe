// A whisper model small enough for tests (about 8 MB): the ggml file layout of a real one, with
// the multilingual vocabulary's 51,865 tokens (so language detection runs), width 64, one
// layer on each side and fixed pseudo-random weights. It answers nonsense, but through every
// step a real model takes: load, detection, decoding, segments, freeing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace kivo::test {

// The model's bytes; the same every time.
std::string tiny_model_bytes();

// Writes them to `path`.
void write_tiny_model(const std::filesystem::path& path);

// Offsets of header fields that tests damage (little-endian 32-bit integers).
namespace tiny_model_field {
inline constexpr std::size_t n_vocab = 4;
inline constexpr std::size_t n_audio_ctx = 8;
inline constexpr std::size_t n_audio_state = 12;
inline constexpr std::size_t n_audio_head = 16;
inline constexpr std::size_t n_audio_layer = 20;
inline constexpr std::size_t n_text_ctx = 24;
inline constexpr std::size_t n_text_state = 28;
inline constexpr std::size_t n_text_head = 32;
inline constexpr std::size_t n_text_layer = 36;
inline constexpr std::size_t n_mels = 40;
inline constexpr std::size_t ftype = 44;
inline constexpr std::size_t filter_n_mel = 48;
inline constexpr std::size_t filter_n_fft = 52;
// The count of vocabulary entries that follows the mel filters.
std::size_t vocab_count();
}  // namespace tiny_model_field

// The copy of `bytes` with the 32-bit field at `offset` set to `value`.
std::string with_field(std::string bytes, std::size_t offset, std::int32_t value);

}  // namespace kivo::test
