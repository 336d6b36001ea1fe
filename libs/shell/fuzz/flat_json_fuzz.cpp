// Fuzz target of the flat JSON reader against the JSON library: whatever the quick reading
// accepts, the library reads too, as the same value with its keys in the same order.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "flat_json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto flat = kivo::shell::parse_flat_object(text);
  if (!flat) return 0;
  const auto library = nlohmann::ordered_json::parse(text, nullptr, false);
  if (library.is_discarded()) __builtin_trap();
  if (flat->dump() != library.dump()) __builtin_trap();
  return 0;
}
