// Task folders on disk: created through the file system (Windows, local) or inside the
// distribution (WSL); removed with their content only when they are task folders.
#include "folder_ops.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <system_error>

#include "kivo/base/posix_io.hpp"
#include "kivo/core/exec/folder_target.hpp"
#include "kivo/core/exec/runner.hpp"
#include "kivo/core/tasks/paths.hpp"

namespace kivo::core::detail {

namespace fs = std::filesystem;

namespace {

// Answers "y" when the folder ($2) is a task folder once links are resolved: a missing one
// passes in "check" mode only; its grandparent must be one of the roots ($4, $5); the project
// folder ($3) must not be the folder, its parent or grandparent, nor lie inside it. In "remove"
// mode the folder is removed instead of answering.
constexpr std::string_view task_folder_script = R"sh(
f=$(cd -P -- "$2" 2>/dev/null && pwd -P) || {
  [ "$1" = check ] && [ ! -e "$2" ] && [ ! -L "$2" ] && echo y
  exit 0
}
up=$(dirname -- "$f"); top=$(dirname -- "$up"); ok=
for r in "$4" "$5"; do
  r=$(cd -P -- "$r" 2>/dev/null && pwd -P) && [ "$top" = "$r" ] && ok=y
done
[ -n "$ok" ] || exit 0
if p=$(cd -P -- "$3" 2>/dev/null && pwd -P); then
  case "$p/" in "$f/"*) exit 0 ;; esac
  [ "$p" = "$up" ] && exit 0
  [ "$p" = "$top" ] && exit 0
fi
if [ "$1" = remove ]; then rm -rf -- "$2"; else echo y; fi
)sh";

std::string location_home(const Location& at, bool& known) {
  known = true;
  switch (at.kind) {
    case LocationKind::windows: return windows_home();
    case LocationKind::local: return local_home();
    case LocationKind::wsl: {
      auto home = wsl_home(at.distro);
      if (home) return *home;
      known = false;
      return {};
    }
  }
  known = false;
  return {};
}

// A path as the checks compare it: "/" for "\", no trailing "/", and in lower case for Windows
// (POSIX names keep their case; the project comparisons below ignore case for every kind, so
// they refuse more, never less).
std::string plain(const Location& at, std::string_view path, bool fold_case) {
  std::string out(path);
  for (char& c : out)
    if (c == '\\') c = '/';
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  if (fold_case || at.kind == LocationKind::windows) {
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool is_plain_name(std::string_view name) { return !name.empty() && name != "." && name != ".."; }

// The project folder is the folder, its parent or grandparent, or lies inside the folder.
bool touches_project(const std::string& project, const std::string& folder, const std::string& up,
                     const std::string& top) {
  if (project.empty()) return true;
  return project == folder || project == up || project == top ||
         (project + "/").starts_with(folder + "/");
}

struct Roots {
  std::string first;
  std::string second;
};

// The two task roots of the location's home; none when the home cannot be read.
std::optional<Roots> roots_of(const Location& at) {
  bool known = false;
  std::string home = location_home(at, known);
  if (!known || home.empty()) return std::nullopt;
  const char sep = at.separator();
  return Roots{home + sep + std::string(task_root_names[0]),
               home + sep + std::string(task_root_names[1])};
}

// The checks made on the text of the paths alone.
bool passes_as_text(const Location& at, const std::string& folder, const Roots& roots) {
  auto up = parent_path(folder);
  if (!up) return false;
  auto top = parent_path(*up);
  if (!top) return false;
  if (!is_plain_name(path_file_name(folder)) || !is_plain_name(path_file_name(*up))) return false;
  const std::string root = plain(at, *top, false);
  if (root != plain(at, roots.first, false) && root != plain(at, roots.second, false)) return false;
  return !touches_project(plain(at, at.path, true), plain(at, folder, true), plain(at, *up, true),
                          plain(at, *top, true));
}

std::optional<std::string> resolved(const std::string& path) {
  std::error_code ec;
  fs::path real = fs::canonical(path, ec);
  if (ec) return std::nullopt;
  return real.string();
}

// The text of a folder that leads outside the task roots, or onto the project, once resolved.
constexpr std::string_view leads_elsewhere_text = "ela leva para outro lugar";

// The same checks once links are resolved, on this machine's file system; the cause when they
// cannot be made or fail.
Status passes_resolved(const Location& at, const std::string& folder, const Roots& roots) {
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};  // nothing there to remove
    return fail(base::system_error_text(errno));
  }
  std::error_code ec;
  const fs::path real_path = fs::canonical(folder, ec);
  if (ec) return fail(base::system_error_text(ec.value()));
  const std::string real = real_path.string();
  const std::string up = real_path.parent_path().string();
  const std::string top = fs::path(up).parent_path().string();
  auto first = resolved(roots.first);
  auto second = resolved(roots.second);
  if (!(first && *first == top) && !(second && *second == top)) {
    return fail(std::string(leads_elsewhere_text));
  }
  auto project = resolved(at.path);
  if (!project) return {};  // a project folder that is gone cannot be touched
  auto lower = [&](const std::string& p) { return plain(at, p, true); };
  if (touches_project(lower(*project), lower(real), lower(up), lower(top))) {
    return fail(std::string(leads_elsewhere_text));
  }
  return {};
}

Result<std::string> run_folder_script(const Location& at, std::string_view mode,
                                      const std::string& folder, const Roots& roots) {
  return run_wsl_script(at.distro, std::string(task_folder_script),
                        {std::string(mode), folder, at.path, roots.first, roots.second});
}

}  // namespace

Status make_folders(const Location& at, const std::string& folder) {
  if (at.kind == LocationKind::wsl) {
    auto out = run_wsl_script(at.distro, "mkdir -p -- \"$1\"", {folder});
    if (!out) return std::move(out).take_error();
    return {};
  }
  std::error_code ec;
  fs::create_directories(openable_path(at, folder), ec);
  if (ec) return fail(base::system_error_text(ec.value()));
  return {};
}

Result<Made> make_folder(const Location& at, const std::string& folder) {
  if (at.kind == LocationKind::wsl) {
    auto out = run_wsl_script(
        at.distro,
        "mkdir -- \"$1\" 2>/dev/null && exit 0; if [ -e \"$1\" ] || [ -L \"$1\" ]; then "
        "printf exists; exit 0; fi; mkdir -- \"$1\"",
        {folder});
    if (!out) return std::move(out).take_error();
    return *out == "exists" ? Made::exists : Made::made;
  }
  const std::string path = openable_path(at, folder);
  if (::mkdir(path.c_str(), 0777) == 0) return Made::made;
  if (errno == EEXIST) return Made::exists;
  return fail(base::system_error_text(errno));
}

bool remove_empty_folder(const Location& at, const std::string& folder) {
  if (at.kind == LocationKind::wsl)
    return run_wsl_script(at.distro, "rmdir -- \"$1\" 2>/dev/null", {folder}).ok();
  return ::rmdir(openable_path(at, folder).c_str()) == 0;
}

Result<bool> check_task_folder(const Location& at, const std::string& folder) {
  auto roots = roots_of(at);
  if (!roots || !passes_as_text(at, folder, *roots)) return false;
  switch (at.kind) {
    case LocationKind::windows: return true;  // not reachable from here: the text decides
    case LocationKind::local: {
      auto checked = passes_resolved(at, folder, *roots);
      if (!checked) return std::move(checked).take_error();
      return true;
    }
    case LocationKind::wsl: {
      auto out = run_folder_script(at, "check", folder, *roots);
      if (!out) return std::move(out).take_error();
      if (*out != "y") return fail(std::string(leads_elsewhere_text));
      return true;
    }
  }
  return false;
}

void remove_task_folder(const Location& at, const std::string& folder) {
  auto roots = roots_of(at);
  if (!roots || !passes_as_text(at, folder, *roots)) return;
  if (at.kind == LocationKind::wsl) {
    (void)run_folder_script(at, "remove", folder, *roots);
    return;
  }
  if (at.kind == LocationKind::local && !passes_resolved(at, folder, *roots).ok()) return;
  std::error_code ec;
  fs::remove_all(openable_path(at, folder), ec);
}

}  // namespace kivo::core::detail
