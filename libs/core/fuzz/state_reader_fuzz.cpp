// Fuzz target: arbitrary bytes through the state file's reader, as the load reads them; a text
// that is accepted must write, read back to the same state, and write the same bytes again,
// in the same form as the JSON values that commands answer. A text the one-pass reader accepts
// must read the same through the tree.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "../src/board/state_text_reader.hpp"
#include "../src/board/strict_parse.hpp"
#include "kivo/base/utf8.hpp"
#include "kivo/core/board/state_json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kivo::core;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::string text = kivo::base::utf8_lossy(bytes);
  if (auto direct = read_app_state_text(text)) {
    auto tree = parse_json_keeping_duplicates(text);
    if (!tree) std::abort();
    auto read = read_app_state_value(*tree);
    if (!read || !(*read == *direct)) std::abort();
  }
  auto state = read_app_state(text);
  if (!state) return 0;
  const std::string once = write_app_state(*state);
  auto again = read_app_state(once);
  if (!again || !(*again == *state)) std::abort();
  if (write_app_state(*again) != once) std::abort();
  // The JSON values that commands answer print the same bytes.
  if (write_json(to_json(*state)) != once) std::abort();
  return 0;
}
