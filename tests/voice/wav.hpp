// Reading a 16-bit PCM WAV file (one channel) as floats between -1 and 1, as the page's
// recorder would deliver it.
#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace kivo::test {

// Turns a WAV file into its sample rate and float samples by walking the chunks after the 12-byte
// RIFF header: the rate comes from "fmt ", the samples from "data", and other chunks are stepped
// over.
struct Wav {
  std::uint32_t rate = 0;
  std::vector<float> samples;
};

inline Wav read_wav(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // Copied with memcpy because a chunk can start at an offset not aligned for the integer; the
  // bytes are taken in the host's order.
  auto u32 = [&](std::size_t at) {
    std::uint32_t v;
    std::memcpy(&v, bytes.data() + at, 4);
    return v;
  };
  auto u16 = [&](std::size_t at) {
    std::uint16_t v;
    std::memcpy(&v, bytes.data() + at, 2);
    return v;
  };
  // A file that cannot be opened reads as empty, so it is refused here too.
  if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0)
    throw std::runtime_error(path.string() + " is not a WAV file");
  Wav wav;
  for (std::size_t at = 12; at + 8 <= bytes.size();) {
    const std::string id = bytes.substr(at, 4);
    const std::uint32_t size = u32(at + 4);
    if (id == "fmt ") {
      if (u16(at + 8) != 1 || u16(at + 10) != 1 || u16(at + 22) != 16)
        throw std::runtime_error(path.string() + " is not 16-bit mono PCM");
      wav.rate = u32(at + 12);
    } else if (id == "data") {
      // The chunk's claimed size is capped at the bytes left: a claim of 1000 with 600 left gives
      // 300 samples. An odd last byte is dropped.
      const std::size_t n = std::min<std::size_t>(size, bytes.size() - at - 8) / 2;
      wav.samples.resize(n);
      for (std::size_t i = 0; i < n; ++i) {
        std::int16_t s;
        std::memcpy(&s, bytes.data() + at + 8 + 2 * i, 2);
        // -32768 becomes exactly -1, while 32767 stays just below 1.
        wav.samples[i] = static_cast<float>(s) / 32768.0f;
      }
    }
    // Chunks are padded to an even length and the size leaves the pad byte out: a size of 5
    // advances 8 + 5 + 1 = 14 bytes.
    at += 8 + size + (size & 1);
  }
  return wav;
}

}  // namespace kivo::test
