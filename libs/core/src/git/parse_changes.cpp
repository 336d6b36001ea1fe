// The parsers of git's numstat and porcelain output into changed files.
#include "kivo/core/git/changes.hpp"

#include "kivo/core/git/text.hpp"

namespace kivo::core {

std::string numstat_path(std::string_view text) {
  while (!text.empty() && text.front() == '"') text.remove_prefix(1);
  while (!text.empty() && text.back() == '"') text.remove_suffix(1);

  constexpr std::string_view arrow = " => ";
  std::size_t open = text.find('{');
  std::size_t close = text.rfind('}');
  if (open != std::string_view::npos && close != std::string_view::npos && open < close) {
    std::string_view inside = text.substr(open + 1, close - open - 1);
    std::size_t at = inside.find(arrow);
    if (at != std::string_view::npos) {
      std::string joined = std::string(text.substr(0, open)) +
                           std::string(inside.substr(at + arrow.size())) +
                           std::string(text.substr(close + 1));
      std::string out;
      out.reserve(joined.size());
      for (std::size_t i = 0; i < joined.size(); ++i) {
        // "//" becomes "/": a pair is collapsed, then scanning goes on after it.
        if (joined[i] == '/' && i + 1 < joined.size() && joined[i + 1] == '/') {
          out += '/';
          ++i;
          continue;
        }
        out += joined[i];
      }
      return out;
    }
  }
  std::size_t at = text.find(arrow);
  if (at != std::string_view::npos) return std::string(text.substr(at + arrow.size()));
  return std::string(text);
}

namespace {

std::vector<std::string_view> split_tabs(std::string_view line) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (true) {
    std::size_t tab = line.find('\t', start);
    if (tab == std::string_view::npos) {
      pieces.push_back(line.substr(start));
      return pieces;
    }
    pieces.push_back(line.substr(start, tab - start));
    start = tab + 1;
  }
}

}  // namespace

std::vector<ChangedFile> parse_changes(std::string_view numstat, std::string_view porcelain) {
  std::vector<ChangedFile> files;
  for (const std::string& line : output_lines(numstat)) {
    auto pieces = split_tabs(line);
    if (pieces.size() < 3) continue;
    ChangedFile file;
    file.kind = pieces[0] == "-" ? "binary" : "changed";
    file.added = parse_u32(pieces[0]);
    file.removed = parse_u32(pieces[1]);
    file.path = numstat_path(pieces[2]);
    files.push_back(std::move(file));
  }
  for (const std::string& line : output_lines(porcelain)) {
    if (line.size() < 3 || line.compare(0, 3, "?? ") != 0) continue;
    ChangedFile file;
    file.path = numstat_path(std::string_view(line).substr(3));
    file.kind = "new";
    files.push_back(std::move(file));
  }
  return files;
}

}  // namespace kivo::core
