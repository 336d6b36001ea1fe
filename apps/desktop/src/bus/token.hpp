// The bus token of an agent terminal: a random secret that only the terminal's environment
// holds, which the kivo command writes into each request so the bus knows its sender.
#pragma once

#include <string>
#include <string_view>

namespace kivo::desktop {

// The environment variable that carries it.
inline constexpr std::string_view bus_token_variable = "KIVO_BUS_TOKEN";

// 32 bytes from the system's random source, as 64 lower-case hexadecimal digits; empty when the
// source failed (a terminal without a token has every request refused).
std::string make_bus_token();

// Equal and not empty, compared in a time that does not depend on where they differ.
bool bus_tokens_match(std::string_view expected, std::string_view given);

}  // namespace kivo::desktop
