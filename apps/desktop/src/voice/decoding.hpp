// The recognizer's choices that do not need the recognizer: the decoding language, the
// vocabulary prompt, the thread count and the no-speech cut-off. Header-only: the recognizer
// child and the command's tests share it.
#pragma once

#include <string>
#include <string_view>

namespace kivo::desktop {

// The Portuguese and English vocabulary prompts (the decoder's initial prompt).
inline constexpr std::string_view prompt_pt =
    "Pedido a um agente de programação: endpoint, webhook, backend, frontend, deploy, commit, "
    "branch, pull request, merge, testes, API.";
inline constexpr std::string_view prompt_en =
    "A request to a coding agent: endpoint, webhook, backend, frontend, deploy, commit, branch, "
    "pull request, merge, tests, API.";

// A segment whose no-speech probability is above this is left out (exactly this passes).
inline constexpr float no_speech_cutoff = 0.8f;

// The language the decoder is told: the detected one wins over the page's hint; "auto" when
// there is neither. `detected` is null when detection gave none.
inline std::string decoding_language(const char* detected, std::string_view hint) {
  if (detected != nullptr) return detected;
  if (!hint.empty()) return std::string(hint);
  return "auto";
}

// The prompt for the decoding language: Portuguese for "pt", English for "en", none otherwise.
inline const char* vocabulary_prompt(std::string_view language) {
  if (language == "pt") return prompt_pt.data();
  if (language == "en") return prompt_en.data();
  return nullptr;
}

// The recognizer's threads: the logical processors the system reports, at most 8; 4 when it
// reports none.
inline int recognizer_threads(unsigned reported) {
  if (reported == 0) return 4;
  return reported > 8 ? 8 : static_cast<int>(reported);
}

}  // namespace kivo::desktop
