// Opening web addresses in the browser through the desktop's opener.
#include "kivo/core/exec/browser.hpp"

#include <chrono>

#include "kivo/base/durations.hpp"
#include "kivo/core/exec/process.hpp"
#include "kivo/core/exec/shells.hpp"

namespace kivo::core {

bool accepted_web_address(std::string_view url) {
  if (url.size() < 7 || !(url.starts_with("http://") || url.starts_with("https://"))) return false;
  for (std::size_t i = 0; i < url.size(); ++i) {
    const auto c = static_cast<unsigned char>(url[i]);
    if (c == '"' || c < 0x20 || c == 0x7F) return false;
    // U+0080-U+009F are written in UTF-8 as C2 80 to C2 9F.
    if (c == 0xC2 && i + 1 < url.size()) {
      const auto next = static_cast<unsigned char>(url[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return false;
    }
  }
  return true;
}

bool plain_host_address(std::string_view url) {
  if (!accepted_web_address(url)) return false;
  std::string_view rest = url.substr(url.find("://") + 3);
  const auto end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  if (const auto colon = authority.find(':'); colon != std::string_view::npos) {
    const std::string_view port = authority.substr(colon + 1);
    if (port.empty() || port.size() > 5) return false;
    for (char c : port) {
      if (c < '0' || c > '9') return false;
    }
    authority = authority.substr(0, colon);
  }
  if (authority.empty() || authority.size() > 253) return false;
  std::size_t start = 0;
  while (start <= authority.size()) {
    auto dot = authority.find('.', start);
    if (dot == std::string_view::npos) dot = authority.size();
    const std::string_view label = authority.substr(start, dot - start);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') {
      return false;
    }
    for (char c : label) {
      const bool ok =
          (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
      if (!ok) return false;
    }
    start = dot + 1;
  }
  return true;
}

Status open_in_browser(std::string_view url) {
  if (!accepted_web_address(url)) return fail(std::string(invalid_address_text));
  Command opener;
  opener.program = "xdg-open";
  opener.args = {std::string(url)};
  opener.stdout_mode = opener.stderr_mode = OutputMode::discard;
  // The browser it opens may be this very process (xdg-open can exec it): the user's, it stays
  // when Kivo exits.
  opener.life = ChildLife::outlives_kivo;
  auto child = start_process(opener);
  if (!child) return fail(std::string(browser_failed_text));
  // xdg-open says with its exit status whether a handler took the address.
  auto ended = child->wait_until(std::chrono::steady_clock::now() + durations().opener_wait);
  if (!ended) return fail(std::string(browser_failed_text));
  if (!*ended) {
    reap_when_done(std::move(child).value());
    return {};
  }
  if (**ended != 0) return fail(std::string(browser_failed_text));
  return {};
}

}  // namespace kivo::core
