// The security of the bridge: the content-security policy, the token comparison, the JSON
// depth cap, and the request target helpers that the checks use.
#include <sodium.h>

#include <string>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "flat_json.hpp"
#include "hub.hpp"

namespace kivo::shell {

std::string content_security_policy(std::uint16_t port) {
  // The page's own origin only, but for the canvas's web previews, which frame any web address
  // (a task's development server or a page on the net). The page itself is never framed, not
  // even by itself: a framed copy would share its storage, its token and its bridge.
  return fmt::format(
      "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
      "img-src 'self' data: blob:; font-src 'self' data:; "
      "connect-src 'self' ws://127.0.0.1:{0} ws://localhost:{0}; worker-src 'self' blob:; "
      "frame-src http: https:; "
      "object-src 'none'; base-uri 'none'; form-action 'self'; frame-ancestors 'none'",
      port);
}

Json parse_json_capped(std::string_view text, std::optional<DuplicateKey>* first_duplicate) {
  // Most bodies are one flat object, some with a large string (a note's text): read at once.
  if (auto flat = parse_flat_object(text)) return std::move(*flat);
  bool too_deep = false;
  // The keys seen so far in each open object (arrays have a frame without keys), and the key
  // of the top-level object that the value being read lies under.
  struct Frame {
    bool object = false;
    std::unordered_set<std::string> keys;
  };
  std::vector<Frame> open;
  std::string top_key;
  Json parsed = Json::parse(
      text,
      [&](int depth, Json::parse_event_t event, Json& value) {
        if (too_deep) return false;  // the whole value is discarded: nothing more to track
        switch (event) {
          case Json::parse_event_t::object_start:
          case Json::parse_event_t::array_start:
            if (depth >= max_json_depth) too_deep = true;
            open.push_back({event == Json::parse_event_t::object_start, {}});
            break;
          case Json::parse_event_t::object_end:
          case Json::parse_event_t::array_end:
            if (!open.empty()) open.pop_back();
            break;
          case Json::parse_event_t::key:
            if (!open.empty() && open.back().object && value.is_string()) {
              const auto& key = value.get_ref<const std::string&>();
              if (open.size() == 1) top_key = key;
              if (!open.back().keys.insert(key).second && first_duplicate && !*first_duplicate)
                *first_duplicate = DuplicateKey{top_key, key};
            }
            break;
          case Json::parse_event_t::value: break;
        }
        return !too_deep;
      },
      false);
  return too_deep ? Json(Json::value_t::discarded) : parsed;
}

bool token_matches(std::string_view given, std::string_view token) {
  if (given.size() != token.size() || token.empty()) return false;
  return sodium_memcmp(given.data(), token.data(), token.size()) == 0;
}

void add_security_headers(http::fields& fields, const std::string& csp) {
  fields.set("Content-Security-Policy", csp);
  fields.set("Referrer-Policy", "no-referrer");
  fields.set("X-Content-Type-Options", "nosniff");
}

std::optional<std::string> percent_decode(std::string_view text) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    if (i + 2 >= text.size()) return std::nullopt;
    const int hi = hex(text[i + 1]);
    const int lo = hex(text[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return out;
}

std::optional<std::string> query_param(std::string_view query, std::string_view name) {
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    const auto eq = pair.find('=');
    if (pair.substr(0, eq) == name) {
      if (eq == std::string_view::npos) return std::string();
      return percent_decode(pair.substr(eq + 1));
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return std::nullopt;
}

}  // namespace kivo::shell
