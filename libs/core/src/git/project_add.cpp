// Adding a project: the typed path turned into a location, the folder checked, and the
// repository, plain folder or sub-repositories found.
#include "kivo/core/git/project_add.hpp"

#include <algorithm>
#include <filesystem>

#include "kivo/base/text.hpp"
#include "kivo/core/exec/folder_target.hpp"
#include "kivo/core/exec/runner.hpp"
#include "kivo/core/exec/shells.hpp"
#include "kivo/core/git/branches.hpp"
#include "kivo/core/git/repos.hpp"

namespace kivo::core {

namespace {

bool starts_with_ci(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (c != prefix[i]) return false;
  }
  return true;
}

}  // namespace

Result<Location> project_location(std::string_view typed,
                                  const std::optional<std::string>& distro) {
  // No folder has a NUL in its name; cut there, the path would name another folder.
  if (typed.find('\0') != std::string_view::npos) return fail(std::string(folder_not_found_text));
  std::string text = base::trim_text(typed);
  if (!text.empty() && (text.front() == '/' || text.front() == '~')) {
    // "~name" is another account's home; only the user's own is offered.
    if (text.front() == '~' && text.size() > 1 && text[1] != '/') {
      return fail(std::string(folder_not_found_text));
    }
    std::string path = text;
    if (!distro) {
      if (text.front() == '~') {
        auto home = account_home();
        if (!home) return fail("no home folder for this account");
        path = *home + text.substr(1);
      }
      while (path.size() > 1 && path.back() == '/') path.pop_back();
      if (path.empty()) path = "/";
      return Location::local(path);
    }
    if (auto checked = check_distro_name(*distro); !checked) return std::move(checked).take_error();
    if (text.front() == '~') {
      auto home = wsl_home(*distro);
      if (!home) return std::move(home).take_error();
      path = *home + text.substr(1);
    }
    while (!path.empty() && path.back() == '/') path.pop_back();
    if (path.empty()) path = "/";
    return Location::wsl(*distro, path);
  }

  while (!text.empty() && (text.back() == '\\' || text.back() == '/')) text.pop_back();
  for (std::string_view prefix :
       {std::string_view("\\\\wsl.localhost\\"), std::string_view("\\\\wsl$\\")}) {
    if (!starts_with_ci(text, prefix)) continue;
    std::string rest = text.substr(prefix.size());
    std::size_t slash = rest.find('\\');
    if (auto checked = check_distro_name(rest.substr(0, slash)); !checked) {
      return std::move(checked).take_error();
    }
    if (slash == std::string::npos) return Location::wsl(rest, "/");
    std::string path = "/" + rest.substr(slash + 1);
    std::replace(path.begin(), path.end(), '\\', '/');
    return Location::wsl(rest.substr(0, slash), path);
  }
  return Location::windows(text);
}

std::string project_name(const Location& at) {
  std::string path = at.path;
  while (!path.empty() && (path.back() == '/' || path.back() == '\\')) path.pop_back();
  std::size_t cut = path.find_last_of("/\\");
  std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
  return name.empty() ? "projeto" : name;
}

namespace {

// A POSIX path with its "." and ".." steps resolved by text, repeated and trailing "/" dropped:
// "/u/plain/../plain" and "//u/plain/" both read "/u/plain". A Windows path stays as written.
std::string normal_path(const Location& at) {
  if (at.kind == LocationKind::windows) return at.path;
  std::string out = std::filesystem::path(at.path).lexically_normal().generic_string();
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  while (out.starts_with("//")) out.erase(0, 1);
  return out;
}

}  // namespace

bool same_location(const Location& a, const Location& b) {
  if (a.kind != b.kind || normal_path(a) != normal_path(b)) return false;
  return a.kind != LocationKind::wsl || a.distro == b.distro;
}

Result<Project> prepare_project(std::string_view path, const std::optional<std::string>& distro,
                                const std::optional<std::string>& mode) {
  // A Linux path without a distribution is a WSL path of the first distribution where WSL
  // exists; on this platform it is a local folder (project_location decides).
  auto located = project_location(path, distro);
  if (!located) return std::move(located).take_error();
  Location at = std::move(located).value();

  FolderTarget folder = folder_target(at, at.path);
  if (!is_folder(folder)) {
    if (at.kind != LocationKind::wsl || folder_gone(folder)) {
      return fail(std::string(folder_not_found_text));
    }
    return fail(std::string(wsl_unreachable_text));
  }

  Project project;
  project.location = at;
  auto as_repository = [&](const DefaultBranch& found) {
    project.location.path = found.top_level;
    project.git = true;
    project.base_branch = found.base_branch;
  };

  auto found = default_branch(folder);
  if (found && has_commit(folder)) {
    as_repository(*found);
  } else if (!mode) {
    auto subs = scan_sub_repos(folder);
    if (!subs || subs->empty()) return fail(std::string(not_git_code));
    project.git = false;
    project.repos = std::move(subs).value();
  } else if (*mode == "init") {
    if (auto made = init_repository(folder); !made) return std::move(made).take_error();
    auto again = default_branch(folder);
    if (!again) return std::move(again).take_error();
    as_repository(*again);
  } else if (*mode == "plain") {
    project.git = false;
  } else {
    return fail(std::string(not_git_code));
  }

  if (project.git && project.base_branch == "HEAD") {
    return fail(std::string(repository_detached_text));
  }
  project.name = project_name(project.location);
  return project;
}

}  // namespace kivo::core
