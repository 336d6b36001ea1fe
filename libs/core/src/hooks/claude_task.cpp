// Claude Code's per-task settings, its hook commands, the status line and its script.
#include "kivo/core/hooks/claude_task.hpp"

#include <cstdint>

#include "kivo/base/utf8.hpp"
#include "kivo/core/exec/folder_target.hpp"
#include "kivo/core/hooks/bus_paths.hpp"
#include "kivo/core/hooks/config_file.hpp"
#include "kivo/core/hooks/kivo_folder.hpp"
#include "kivo/core/hooks/status_writers.hpp"
#include "kivo/core/tasks/paths.hpp"

namespace kivo::core {

namespace {

// Several Claude Code processes may run it at once: each copies through names of its own
// process (".in.$$", "claude.json.tmp.$$"), and claude.json is replaced by a rename, so a
// reader sees the old or the new whole file.
constexpr std::string_view statusline_script = R"sh(#!/bin/sh
# The status line Kivo sets for its Claude Code tasks. It keeps the plan usage Claude Code
# reports (the 5-hour session and the week) for Kivo's status bar, then shows your own status
# line with the same input.
r=$1
t="$r/usage/.in.$$"
mkdir -p "$r/usage" 2>/dev/null || exit 0
if ! cat > "$t" 2>/dev/null; then
  rm -f "$t"
  exit 0
fi
if grep -q '"rate_limits"' "$t" 2>/dev/null; then
  n="$r/usage/claude.json.tmp.$$"
  if cp "$t" "$n" 2>/dev/null; then
    mv -f "$n" "$r/usage/claude.json" 2>/dev/null || rm -f "$n"
  else
    rm -f "$n"
  fi
fi
if [ -s "$r/statusline-user" ]; then
  sh "$r/statusline-user" < "$t"
fi
rm -f "$t"
exit 0
)sh";

bool windows(const Location& at) { return at.kind == LocationKind::windows; }

std::string state_writer(const Location& at, const std::string& path, std::string_view word) {
  if (windows(at)) {
    return "powershell -NoProfile -Command \"Set-Content -NoNewline -LiteralPath " +
           sh_quote(at, path) + " -Value " + std::string(word) + "\"";
  }
  return "printf " + std::string(word) + " > " + sh_quote(at, path);
}

// PowerShell's -EncodedCommand form of a script (base64 of its UTF-16LE text): whatever shell
// runs the hook passes it through untouched, "$" and quotes included.
std::string powershell_encoded(std::string_view script) {
  std::string utf16;
  for (char32_t c : base::code_points(script)) {
    auto unit = [&](std::uint32_t u) {
      utf16 += static_cast<char>(u & 0xFF);
      utf16 += static_cast<char>(u >> 8);
    };
    if (c >= 0x10000) {
      unit(0xD800 + ((c - 0x10000) >> 10));
      unit(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      unit(c);
    }
  }
  constexpr std::string_view digits =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < utf16.size(); i += 3) {
    std::uint32_t n = static_cast<unsigned char>(utf16[i]) << 16;
    if (i + 1 < utf16.size()) n |= static_cast<unsigned char>(utf16[i + 1]) << 8;
    if (i + 2 < utf16.size()) n |= static_cast<unsigned char>(utf16[i + 2]);
    out += digits[(n >> 18) & 63];
    out += digits[(n >> 12) & 63];
    out += i + 1 < utf16.size() ? digits[(n >> 6) & 63] : '=';
    out += i + 2 < utf16.size() ? digits[n & 63] : '=';
  }
  return "powershell -NoProfile -EncodedCommand " + out;
}

}  // namespace

std::string claude_notice_reader_script(const Location& at, const std::string& notice_dir) {
  const std::string q = sh_quote(at, notice_dir);
  if (windows(at)) {
    return "$d = " + q +
           "; $p = $false; Get-ChildItem -LiteralPath $d -Filter 'notice-*.txt' -File "
           "-ErrorAction SilentlyContinue | Sort-Object Name | ForEach-Object { $c = $_.FullName "
           "+ '.claimed'; try { Move-Item -LiteralPath $_.FullName -Destination $c -ErrorAction "
           "Stop } catch { return }; if ($p) { '' }; Get-Content -Raw -LiteralPath $c; "
           "Remove-Item -LiteralPath $c; $p = $true }";
  }
  // Each notice file is claimed by renaming it first: a file renamed away meanwhile (by another
  // run) is skipped, so every notice is printed once, one line break between two.
  return "d=" + q +
         "; p=; for f in \"$d\"/notice-*.txt; do c=\"$f.claimed.$$\"; mv \"$f\" \"$c\" "
         "2>/dev/null || continue; [ -z \"$p\" ] || echo; cat \"$c\"; rm -f \"$c\"; p=1; done";
}

namespace {

std::string notice_reader(const Location& at, const std::string& notice_dir) {
  const std::string script = claude_notice_reader_script(at, notice_dir);
  return windows(at) ? powershell_encoded(script) : script;
}

std::string turn_writer(const Location& at, const std::string& turn) {
  const std::string temp = sh_quote(at, turn + ".tmp");
  const std::string final_name = sh_quote(at, turn);
  if (windows(at)) {
    return "powershell -NoProfile -Command \"[IO.File]::WriteAllText(" + temp +
           ", (New-Object IO.StreamReader([Console]::OpenStandardInput(), "
           "[Text.Encoding]::UTF8)).ReadToEnd()); Move-Item -Force -LiteralPath " +
           temp + " -Destination " + final_name + "\"";
  }
  return "cat > " + temp + " && mv " + temp + " " + final_name;
}

ConfigJson group(std::vector<ConfigJson> entries) {
  return ConfigJson::object({{"hooks", ConfigJson::array(std::move(entries))}});
}

// The status line's files, best effort: the script, then "statusline-user" after the user's
// own status line. None when any of it fails.
std::optional<ConfigJson> set_up_status_line(const Location& at) {
  auto dir = kivo_dir(at);
  if (!dir) return std::nullopt;
  for (std::string_view folder : {"bin", "usage"}) {
    if (!make_kivo_folders(dir->openable, folder)) return std::nullopt;
  }
  const std::string script(statusline_script);
  Status installed = at.kind == LocationKind::wsl
                         ? install_cli_scripts(at.distro, dir->inside, dir->openable,
                                               {{"kivo-statusline", script}})
                         : write_kivo_file(dir->openable, "bin/kivo-statusline", script);
  if (!installed) return std::nullopt;

  UserStatusLine user;
  if (auto home = agent_home_path(at); home) {
    FileText file = read_file_text(join_openable_path(at, *home, ".claude/settings.json"));
    if (file.state == FileText::State::ok) {
      if (auto settings = parse_agent_json_text(file.text); settings)
        user = read_user_status_line(*settings);
    }
  }
  if (user.command) {
    if (!write_kivo_file(dir->openable, "statusline-user", *user.command + "\n"))
      return std::nullopt;
  } else {
    remove_kivo_file(dir->openable, "statusline-user");
  }
  return claude_status_line(at, dir->inside, user.padding);
}

}  // namespace

ConfigJson claude_hook_entry(std::string command) {
  return ConfigJson::object({{"type", ConfigJson::string("command")},
                             {"command", ConfigJson::string(std::move(command))}});
}

ConfigJson claude_task_settings(const Location& at, const ClaudeTaskFiles& files,
                                const std::optional<ConfigJson>& status_line) {
  ConfigJson permissions =
      ConfigJson::object({{"allow", ConfigJson::array({ConfigJson::string("Bash(kivo:*)"),
                                                       ConfigJson::string("Bash(kivo *)")})}});
  ConfigJson notification = ConfigJson::object(
      {{"matcher", ConfigJson::string("permission_prompt|elicitation_dialog")},
       {"hooks",
        ConfigJson::array({claude_hook_entry(state_writer(at, files.status, status_waiting))})}});
  ConfigJson hooks = ConfigJson::object(
      {{"UserPromptSubmit",
        ConfigJson::array({group({claude_hook_entry(state_writer(at, files.status, status_working)),
                                  claude_hook_entry(notice_reader(at, files.notices))})})},
       {"PostToolUse", ConfigJson::array({group(
                           {claude_hook_entry(state_writer(at, files.status, status_working))})})},
       {"Notification", ConfigJson::array({std::move(notification)})},
       {"Stop",
        ConfigJson::array({group({claude_hook_entry(state_writer(at, files.status, status_done)),
                                  claude_hook_entry(turn_writer(at, files.turn))})})}});
  ConfigJson settings =
      ConfigJson::object({{"permissions", std::move(permissions)}, {"hooks", std::move(hooks)}});
  if (status_line) settings.set("statusLine", *status_line);
  return settings;
}

ConfigJson claude_status_line(const Location& at, std::string_view kivo_inside,
                              const std::optional<ConfigJson>& padding) {
  const std::string kivo(kivo_inside);
  ConfigJson line = ConfigJson::object(
      {{"type", ConfigJson::string("command")},
       {"command", ConfigJson::string("sh " + sh_quote(at, kivo + "/bin/kivo-statusline") + " " +
                                      sh_quote(at, kivo))}});
  if (padding) line.set("padding", *padding);
  return line;
}

UserStatusLine read_user_status_line(const ConfigJson& settings) {
  UserStatusLine out;
  const ConfigJson* line = settings.is_object() ? settings.find("statusLine") : nullptr;
  if (!line || !line->is_object()) return out;
  if (const ConfigJson* padding = line->find("padding")) out.padding = *padding;
  const ConfigJson* command = line->find("command");
  if (command && command->is_string() &&
      command->text().find("kivo-statusline") == std::string::npos) {
    out.command = command->text();
  }
  return out;
}

std::string_view claude_statusline_script() { return statusline_script; }

Result<std::string> prepare_claude_task(const Location& at, std::string_view task_id,
                                        bool claude_usage) {
  auto dir = kivo_dir(at);
  if (!dir) return std::move(dir).take_error();
  for (std::string_view folder : {"status", "settings"}) {
    if (auto made = make_kivo_folders(dir->openable, folder); !made)
      return std::move(made).take_error();
  }
  const std::string id(task_id);
  auto turn = task_turns_file(at, id);
  if (!turn) return std::move(turn).take_error();
  auto bus = task_bus_dir(at, id);
  if (!bus) return std::move(bus).take_error();
  ClaudeTaskFiles files{join_location_path(at, join_location_path(at, dir->inside, "status"), id),
                        bus->inside, turn->inside};

  std::optional<ConfigJson> status_line;
  if (claude_usage && !windows(at)) status_line = set_up_status_line(at);

  const std::string text = pretty_json(claude_task_settings(at, files, status_line));
  if (auto written = write_kivo_file(dir->openable, "settings/" + id + ".json", text); !written)
    return std::move(written).take_error();
  remove_kivo_file(dir->openable, "status/" + id);
  return join_location_path(at, join_location_path(at, dir->inside, "settings"), id + ".json");
}

}  // namespace kivo::core
