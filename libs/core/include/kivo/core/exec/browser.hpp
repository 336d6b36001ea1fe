// Opening a web address in the user's browser, and the rules an address must pass first.
#pragma once

#include <string>
#include <string_view>

#include "kivo/base/result.hpp"

namespace kivo::core {

inline constexpr std::string_view invalid_address_text = "endereço inválido";
inline constexpr std::string_view browser_failed_text = "não deu para abrir o navegador";

// At least 7 bytes, beginning with "http://" or "https://" (lower case), and holding no double
// quote, no control character U+0000-U+001F and no U+007F-U+009F.
bool accepted_web_address(std::string_view url);

// The host of an accepted address is a plain host name: dot-separated labels of ASCII letters,
// digits and inner hyphens, optionally followed by ":" and a port number.
bool plain_host_address(std::string_view url);

// Hands an accepted address to the desktop's opener (`xdg-open`) and waits for its answer (up to
// durations().opener_wait; one still running then has opened a browser in the foreground).
// "endereço inválido" for an address that is not accepted; "não deu para abrir o navegador"
// when the opener cannot be started or ends with a failure.
Status open_in_browser(std::string_view url);

}  // namespace kivo::core
