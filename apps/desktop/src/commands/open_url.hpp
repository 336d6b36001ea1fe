// Opening a web address in the user's browser.
#pragma once

#include <string_view>

#include "kivo/core/result.hpp"

namespace kivo::desktop {

// "http://" or "https://" in lower case, and no control character or double quote.
bool acceptable_url(std::string_view url);

// Starts xdg-open with the address (no shell); "não deu para abrir o navegador" when it cannot
// be started.
Status open_in_browser(std::string_view url);

}  // namespace kivo::desktop
