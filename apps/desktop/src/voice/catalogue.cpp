// The catalogue in force: the built one, or in test builds a test's own.
#include "catalogue.hpp"

#ifdef KIVO_TEST_SEAMS
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "kivo/base/durations.hpp"
#endif

namespace kivo::desktop {

#ifndef KIVO_TEST_SEAMS

std::span<const VoiceModel> voice_rows() { return VOICE_MODELS; }

std::vector<std::string> model_bases() { return {std::begin(MODEL_BASES), std::end(MODEL_BASES)}; }

std::filesystem::path trusted_ca_file() { return {}; }

#else

namespace {

struct Replaced {
  VoiceCatalogue catalogue;
  std::vector<VoiceModel> views;
};

std::optional<Replaced>& replaced() {
  static std::optional<Replaced> value;
  return value;
}

}  // namespace

std::span<const VoiceModel> voice_rows() {
  if (const auto& r = replaced()) return r->views;
  return VOICE_MODELS;
}

std::vector<std::string> model_bases() {
  if (const auto& r = replaced()) return r->catalogue.bases;
  return {std::begin(MODEL_BASES), std::end(MODEL_BASES)};
}

std::filesystem::path trusted_ca_file() {
  if (const auto& r = replaced()) return r->catalogue.ca_file;
  return {};
}

void use_voice_catalogue(std::optional<VoiceCatalogue> catalogue) {
  auto& r = replaced();
  r.reset();
  if (!catalogue) return;
  r.emplace(Replaced{std::move(*catalogue), {}});
  for (const auto& row : r->catalogue.rows)
    r->views.push_back(VoiceModel{row.name, row.file, row.sha256, row.size});
}

void use_voice_catalogue_from_env() {
  const char* file = std::getenv("KIVO_TEST_VOICE");
  if (file == nullptr || *file == '\0') return;
  try {
    std::ifstream in(file);
    if (!in) throw std::runtime_error("cannot be read");
    const auto j = nlohmann::json::parse(in);
    VoiceCatalogue c;
    for (const auto& m : j.at("models")) {
      c.rows.push_back({m.at("name").get<std::string>(), m.at("file").get<std::string>(),
                        m.at("sha256").get<std::string>(), m.at("size").get<std::uint64_t>()});
    }
    for (const auto& b : j.at("bases")) c.bases.push_back(b.get<std::string>());
    if (j.contains("ca")) c.ca_file = j.at("ca").get<std::string>();
    if (j.contains("recognizer_deadline_ms")) {
      const auto& d = j.at("recognizer_deadline_ms");
      durations_for_test().recognizer_base = std::chrono::milliseconds(d.at("base").get<long>());
      durations_for_test().recognizer_per_second =
          std::chrono::milliseconds(d.at("per_second").get<long>());
    }
    use_voice_catalogue(std::move(c));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "KIVO_TEST_VOICE %s: %s\n", file, e.what());
    std::exit(2);
  }
}

#endif

}  // namespace kivo::desktop
