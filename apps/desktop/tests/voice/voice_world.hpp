// The world of the dictation tests: a home of their own (XDG_DATA_HOME in a temporary folder,
// so the model folder is <tmp>/data/dev.kivo.desktop/whisper), a catalogue of the test's own
// files, a recognizer program and the processor's answer, all put back at the end.
#pragma once

#include <sodium.h>

#include <filesystem>
#include <string>
#include <vector>

#include "kivo_test/scoped_durations.hpp"
#include "kivo_test/scoped_env.hpp"
#include "kivo_test/temp_dir.hpp"
#include "voice/catalogue.hpp"
#include "voice/cpu.hpp"
#include "voice/recognizer_child.hpp"

namespace kivo::desktop::test {

// The SHA-256 of bytes as 64 lower-case hexadecimal digits.
inline std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : digest) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

// A row of a test's catalogue for these bytes.
inline VoiceCatalogue::Row row_for(std::string name, std::string file, std::string_view bytes) {
  return {std::move(name), std::move(file), sha256_hex(bytes), bytes.size()};
}

class VoiceWorld {
 public:
  VoiceWorld() {
    if (sodium_init() < 0) throw std::runtime_error("libsodium did not start");
  }
  ~VoiceWorld() {
    use_voice_catalogue(std::nullopt);
    use_recognizer_for_test(std::nullopt);
    use_voice_cpu_for_test(std::nullopt);
  }
  VoiceWorld(const VoiceWorld&) = delete;
  VoiceWorld& operator=(const VoiceWorld&) = delete;

  std::filesystem::path folder() const { return home_ / "data" / "dev.kivo.desktop" / "whisper"; }
  const std::filesystem::path& home() const { return home_.path(); }

  void catalogue(std::vector<VoiceCatalogue::Row> rows, std::vector<std::string> bases = {},
                 std::filesystem::path ca = {}) {
    use_voice_catalogue(VoiceCatalogue{std::move(rows), std::move(bases), std::move(ca)});
  }
  // Puts a file in the model folder.
  void install(const std::string& file, std::string_view bytes) {
    kivo::test::write_file(folder() / file, bytes);
  }

  kivo::test::ScopedDurations durations;

 private:
  kivo::test::TempDir home_{"voice"};
  kivo::test::ScopedEnv xdg_{"XDG_DATA_HOME", (home_ / "data").string()};
};

}  // namespace kivo::desktop::test
