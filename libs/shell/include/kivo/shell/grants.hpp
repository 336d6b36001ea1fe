// The grant table of the shell's own calls ("plugin:<group>|<command>") and its check.
#pragma once

#include <span>
#include <string_view>

namespace kivo::shell {

// One grant: the pattern of the window labels it is given to ("main"; "*" matches any run of
// characters). No scope and no web-view pattern: none is used.
struct ShellGrant {
  std::string_view window;
};

// One command identifier of the table, as the page names it ("plugin:window|minimize"), with
// its grants (one each; "plugin:window|is_maximized" has two identical ones).
struct ShellGrantEntry {
  std::string_view identifier;
  std::span<const ShellGrant> grants;
};

// The whole table: 122 identifiers, fixed at build time.
std::span<const ShellGrantEntry> shell_grant_table();

// True when the identifier is in the table and one of its grants matches the window label.
// Only the page of the application's own origin gets this far (the bridge refuses any other
// origin before), so the origin part of the check is already done.
bool shell_call_allowed(std::string_view identifier, std::string_view window_label);

// True when the window pattern matches the label ("*" matches any run of characters).
bool window_pattern_matches(std::string_view pattern, std::string_view label);

}  // namespace kivo::shell
