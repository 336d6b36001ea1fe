// Bracketed pastes into terminals, the cleaning of typed text, the waiting-prompt test and the
// forwarded-message frame.
#include "bus/typing.hpp"

#include <array>
#include <vector>

#include "kivo/base/text.hpp"
#include "kivo/base/utf8.hpp"
#include "kivo/core/tasks/names.hpp"

namespace kivo::desktop {

namespace {

// Lines of the screen's tail that the prompt test looks at.
constexpr std::size_t prompt_tail_lines = 14;

// Compared against the lower-cased tail; two of them end with a blank on purpose.
constexpr std::array<std::string_view, 13> prompt_phrases = {
    "do you want to", "allow ",         "approve",        "(y/n)",      "[y/n]",
    "yes, and",       "yes, allow",     "proceed?",       "permission", "permitir",
    "deseja ",        "press enter to", "trust the files"};

bool typed_control(char32_t c) {
  if (c == U'\n' || c == U'\t') return false;
  return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

}  // namespace

std::string strip_typed_controls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const base::Utf8Char ch = base::decode_utf8_at(text, at);
    if (text[at] == '\r' && at + 1 < text.size() && text[at + 1] == '\n') {
      ++at;  // CR LF: the LF is kept on its own
      continue;
    }
    if (!ch.valid) {
      base::append_utf8(out, U'\uFFFD');
    } else if (!typed_control(ch.code_point)) {
      out.append(text.substr(at, ch.length));
    }
    at += ch.length;
  }
  return out;
}

std::shared_ptr<const TypingTicket> start_typing(App& app, std::string_view terminal_id,
                                                 std::string_view text) {
  return app.typing.type(std::string(terminal_id), strip_typed_controls(text));
}

bool type_into_terminal(App& app, std::string_view terminal_id, std::string_view text) {
  return start_typing(app, terminal_id, text)->state() != TypingTicket::State::failed;
}

bool waiting_prompt_patterns(std::string_view screen_text) {
  std::vector<std::string_view> lines;
  while (!screen_text.empty()) {
    const std::size_t end = screen_text.find('\n');
    std::string_view line = screen_text.substr(0, end);
    screen_text = end == std::string_view::npos ? std::string_view{} : screen_text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
  }
  std::string tail;
  std::size_t kept = 0;
  for (auto it = lines.rbegin(); it != lines.rend() && kept < prompt_tail_lines; ++it) {
    if (base::trim_text(*it).empty()) continue;
    if (kept++ > 0) tail += '\n';
    tail.append(*it);
  }
  const std::string lowered = core::lower_case_full(tail);
  for (auto phrase : prompt_phrases)
    if (lowered.find(phrase) != std::string::npos) return true;
  return false;
}

std::string format_forwarded_message(std::string_view sender_handle, std::string_view message) {
  return "[from @" + std::string(sender_handle) +
         " via Kivo; your final reply goes back to them] " + base::trim_text(message);
}

}  // namespace kivo::desktop
