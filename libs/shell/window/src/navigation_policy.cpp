// The window's navigation policy as a plain function of the web view's question.
#include "kivo/shell/window/navigation_policy.hpp"

#include <cctype>
#include <string>

namespace kivo::shell {

namespace {

// The scheme of an address in lower case ("http"), or empty when it has none.
std::string scheme_of(std::string_view uri) {
  const auto colon = uri.find(':');
  if (colon == std::string_view::npos || colon == 0) return {};
  std::string scheme;
  for (char c : uri.substr(0, colon)) {
    const auto u = static_cast<unsigned char>(c);
    if (!std::isalnum(u) && c != '+' && c != '-' && c != '.') return {};
    scheme.push_back(static_cast<char>(std::tolower(u)));
  }
  return scheme;
}

bool web_address(std::string_view uri) {
  const std::string scheme = scheme_of(uri);
  return (scheme == "http" || scheme == "https") && uri.size() > scheme.size() + 3 &&
         uri.substr(scheme.size(), 3) == "://";
}

}  // namespace

bool on_origin(std::string_view uri, std::string_view origin) {
  if (origin.empty() || !uri.starts_with(origin)) return false;
  return uri.size() == origin.size() || uri[origin.size()] == '/';
}

PolicyAnswer decide_policy(const PolicyQuestion& question, std::string_view origin) {
  const std::string_view uri = question.uri;
  switch (question.event) {
    case PolicyEvent::navigation:
      if (on_origin(uri, origin) || uri == "about:blank" || uri == "about:srcdoc") {
        return PolicyAnswer::use;
      }
      return web_address(uri) ? PolicyAnswer::use : PolicyAnswer::ignore;
    case PolicyEvent::new_window:
      return web_address(uri) ? PolicyAnswer::open_outside : PolicyAnswer::ignore;
    case PolicyEvent::response:
      if (question.main_frame && !on_origin(uri, origin)) return PolicyAnswer::ignore;
      return question.showable ? PolicyAnswer::use : PolicyAnswer::ignore;
  }
  return PolicyAnswer::ignore;
}

}  // namespace kivo::shell
