// The process runner: command lines for each kind of folder target, runs to the end, the
// mapping of a finished run to text or error, output decoding and small text walks.
#include "kivo/core/exec/runner.hpp"

#include <fmt/format.h>

#include "kivo/core/board/utf8.hpp"

namespace kivo::core {

namespace {

// The code point starting at byte i, and its length; a byte that does not begin a valid
// sequence counts as one U+FFFD of length 1, so a walk never skips over the bytes after it.
char32_t code_point_at(std::string_view s, std::size_t i, std::size_t& len) {
  auto b = static_cast<unsigned char>(s[i]);
  len = 1;
  if (b < 0x80) return b;
  std::size_t n = 0;
  char32_t c = 0;
  if (b >= 0xC2 && b <= 0xDF) {
    n = 2;
    c = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    n = 3;
    c = b & 0x0F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    n = 4;
    c = b & 0x07;
  } else {
    return 0xFFFD;
  }
  if (i + n > s.size()) return 0xFFFD;
  for (std::size_t k = 1; k < n; ++k) {
    auto cc = static_cast<unsigned char>(s[i + k]);
    if ((cc & 0xC0) != 0x80) return 0xFFFD;
    c = (c << 6) | (cc & 0x3F);
  }
  if ((n == 3 && c < 0x800) || (n == 4 && (c < 0x10000 || c > 0x10FFFF)) || (c >= 0xD800 && c <= 0xDFFF))
    return 0xFFFD;
  len = n;
  return c;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// The first `limit` characters of UTF-8 text, and whether anything was cut.
std::string first_chars(std::string_view text, std::size_t limit, bool& cut) {
  std::size_t i = 0, count = 0;
  while (i < text.size() && count < limit) {
    std::size_t len = 1;
    code_point_at(text, i, len);
    i += len;
    ++count;
  }
  cut = i < text.size();
  return std::string(text.substr(0, i));
}

std::string join_label(const std::string& program, const std::vector<std::string>& args) {
  std::string label = program;
  for (const auto& a : args) {
    label += ' ';
    label += a;
  }
  return label;
}

}  // namespace

std::string trim_end_text(std::string_view text) {
  std::size_t end = 0, i = 0;
  while (i < text.size()) {
    std::size_t len = 1;
    char32_t c = code_point_at(text, i, len);
    i += len;
    if (!is_white_space(c)) end = i;
  }
  return std::string(text.substr(0, end));
}

std::string trim_text(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t len = 1;
    char32_t c = code_point_at(text, i, len);
    if (!is_white_space(c)) break;
    i += len;
  }
  return trim_end_text(text.substr(i));
}

Command folder_command(const FolderTarget& target, const std::string& program,
                       const std::vector<std::string>& args, const EnvPairs& env) {
  Command command;
  if (target.kind != LocationKind::wsl) {
    command.program = program;
    command.args = args;
    command.cwd = target.path;
    command.env = env;
    return command;
  }
  command.program = std::string(wsl_program);
  command.args = {"-d", target.distro, "--cd", target.path, "--exec"};
  if (!env.empty()) {
    command.args.push_back("env");
    for (const auto& [name, value] : env) command.args.push_back(name + "=" + value);
  }
  command.args.push_back(program);
  command.args.insert(command.args.end(), args.begin(), args.end());
  return command;
}

Command wsl_script_command(const std::string& distro, const std::string& script,
                           const std::vector<std::string>& args) {
  Command command;
  command.program = std::string(wsl_program);
  command.args = {"-d", distro, "--exec", "sh", "-c", script, "kivo"};
  command.args.insert(command.args.end(), args.begin(), args.end());
  return command;
}

Result<std::string> run_command(const Command& command, std::string_view label) {
  StartFailure why;
  auto captured = run_captured(command, &why);
  if (!captured) {
    if (why.not_found && command.program == wsl_program)
      return fail("WSL is not available: wsl.exe was not found");
    return std::move(captured).take_error();
  }
  return output_to_result(*captured, label);
}

Result<std::string> run_in_folder(const FolderTarget& target, const std::string& program,
                                  const std::vector<std::string>& args) {
  return run_command(folder_command(target, program, args), join_label(program, args));
}

Result<std::string> run_in_folder_env(const FolderTarget& target, const std::string& program,
                                      const std::vector<std::string>& args, const EnvPairs& env) {
  return run_command(folder_command(target, program, args, env), join_label(program, args));
}

Result<std::string> run_wsl_script(const std::string& distro, const std::string& script,
                                   const std::vector<std::string>& args) {
  return run_command(wsl_script_command(distro, script, args), "wsl sh");
}

Result<std::string> output_to_result(const CapturedOutput& captured, std::string_view label) {
  if (captured.exit_code == 0) return trim_end_text(utf8_lossy(captured.out));
  std::string text = trim_text(utf8_lossy(captured.err));
  if (text.empty()) text = trim_text(decode_process_output(captured.out));
  bool cut = false;
  std::string kept = first_chars(text, 600, cut);
  if (cut) kept += "\u2026";
  return fail(fmt::format("{} failed: {}", label, kept));
}

std::string decode_process_output(std::string_view bytes) {
  std::size_t units = bytes.size() / 2;
  bool utf16 = bytes.size() >= 2;
  for (std::size_t u = 0; utf16 && u < units && u < 16; ++u) utf16 = bytes[2 * u + 1] == 0;
  // A UTF-16LE byte-order mark (FF FE, never valid UTF-8) says so as well.
  if (bytes.size() >= 2 && bytes[0] == '\xFF' && bytes[1] == '\xFE') utf16 = true;
  if (!utf16) return utf8_lossy(bytes);
  std::string out;
  out.reserve(units);
  auto unit = [&](std::size_t u) -> char16_t {
    return static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * u]) |
                                 (static_cast<unsigned char>(bytes[2 * u + 1]) << 8));
  };
  for (std::size_t u = 0; u < units; ++u) {
    char16_t c = unit(u);
    if (c >= 0xD800 && c <= 0xDBFF && u + 1 < units && unit(u + 1) >= 0xDC00 && unit(u + 1) <= 0xDFFF) {
      char32_t full = 0x10000 + ((static_cast<char32_t>(c) - 0xD800) << 10) + (unit(u + 1) - 0xDC00);
      append_utf8(out, full);
      ++u;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      append_utf8(out, 0xFFFD);
    } else {
      append_utf8(out, c);
    }
  }
  return out;
}

std::string safe_cli_text(std::string_view text) {
  std::string valid = utf8_lossy(text);
  std::string spaced;
  std::size_t i = 0;
  while (i < valid.size()) {
    std::size_t len = 1;
    char32_t c = code_point_at(valid, i, len);
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F))
      spaced += ' ';
    else
      spaced.append(valid, i, len);
    i += len;
  }
  std::string out;
  for (std::size_t k = 0; k < spaced.size(); ++k) {
    out += spaced[k];
    if (spaced[k] == '=' && k + 1 < spaced.size() && spaced[k + 1] == '@') out += ' ';
  }
  if (!out.empty() && (out[0] == '@' || out[0] == '-')) out.insert(out.begin(), ' ');
  return out;
}

std::vector<std::string> branch_list_lines(std::string_view output) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start <= output.size()) {
    auto nl = output.find('\n', start);
    std::string_view line = output.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::string trimmed = trim_text(line);
    if (!trimmed.empty() && trimmed[0] != '(') lines.push_back(std::move(trimmed));
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return lines;
}

}  // namespace kivo::core
