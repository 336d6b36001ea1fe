// The dictation catalogue: the two speech models (file, digest, size), the two places they are
// downloaded from, and, in test builds only, a catalogue of a test's own in their place.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kivo::desktop {

struct VoiceModel {
  std::string_view name;    // as the page sends it and voice_state reports it
  std::string_view file;    // inside the model folder
  std::string_view sha256;  // of the whole file, 64 lower-case hexadecimal digits
  std::uint64_t size = 0;   // the file's exact length in bytes
};

// The models, always walked in this order: the first installed one is the one in use.
inline constexpr VoiceModel VOICE_MODELS[] = {
    {"balanced", "ggml-small-q5_1.bin",
     "ae85e4a935d7a567bd102fe55afc16bb595bdb618e11b2fc7591bc08120411bb", 190085487},
    {"light", "ggml-base-q5_1.bin",
     "422f1ae452ade6f30a004d7e5c6a43195e4433bc370bf23fac9cc591f01a8898", 59707625},
};

// Where a model file is fetched from, in this order: the product's own mirror, then the public
// whisper.cpp model repository at a fixed revision. A file's address is the base, "/" and its
// file name.
inline constexpr std::string_view MODEL_BASES[] = {
    "https://kivo.dev/models",
    "https://huggingface.co/ggerganov/whisper.cpp/resolve/"
    "5359861c739e955e79d9a303bcbc70fb988958b1",
};

// The rows in force (VOICE_MODELS unless a test build replaced them).
std::span<const VoiceModel> voice_rows();
// The bases in force (MODEL_BASES unless a test build replaced them).
std::vector<std::string> model_bases();
// The certificate file the downloads trust instead of the system's roots; empty: the system's.
std::filesystem::path trusted_ca_file();

#ifdef KIVO_TEST_SEAMS
// A test's catalogue. Rows keep their own strings; the views of voice_rows() point into them.
struct VoiceCatalogue {
  struct Row {
    std::string name, file, sha256;
    std::uint64_t size = 0;
  };
  std::vector<Row> rows;
  std::vector<std::string> bases;
  std::filesystem::path ca_file;
};

// Puts a test's catalogue in force in this process (none: the built one again). Not to be
// called while a voice command runs.
void use_voice_catalogue(std::optional<VoiceCatalogue> catalogue);

// The catalogue named by KIVO_TEST_VOICE, a JSON file {"models": [{"name", "file", "sha256",
// "size"}], "bases": [...], "ca": path, "recognizer_deadline_ms": {"base", "per_second"}} (the
// last two optional), read once when a test build's kivo starts; the built one when the
// variable is unset. A file that does not read ends the start with its reason.
void use_voice_catalogue_from_env();
#endif

}  // namespace kivo::desktop
