// The size bound of diff texts.
#include "kivo/core/git/diff.hpp"

namespace kivo::core {

void cut_long_diff(std::string& text) {
  if (text.size() <= diff_limit) return;
  std::size_t cut = diff_limit;
  // Byte `cut` is the first byte left out; when it continues a character, that character
  // started earlier and is left out whole.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  text.resize(cut);
  text += diff_cut_notice;
}

}  // namespace kivo::core
