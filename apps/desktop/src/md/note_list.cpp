// Listing a folder's notes.
#include "md/note_list.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <utility>

#include "kivo/base/utf8.hpp"
#include "kivo/core/tasks/names.hpp"
#include "md/codes.hpp"
#include "md/note_names.hpp"

namespace kivo::desktop {

namespace {

// Whether the entry is a regular file, from the entry itself when it says, else from the
// metadata of the name without following a link.
bool regular_entry(DIR* dir, const dirent& entry) {
  if (entry.d_type != DT_UNKNOWN) return entry.d_type == DT_REG;
  struct stat st {};
  if (::fstatat(::dirfd(dir), entry.d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  return S_ISREG(st.st_mode);
}

bool listed_name(std::string_view name) {
  if (!base::is_valid_utf8(name)) return false;
  auto checked = check_note_name(name);
  return checked && *checked == name;
}

}  // namespace

Result<std::vector<std::string>> list_notes(const std::string& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return fail(std::string(md_gone));
  std::vector<std::pair<std::string, std::string>> keyed;  // lower-case form, name
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (!regular_entry(dir, *entry) || !listed_name(name)) continue;
    keyed.emplace_back(core::lower_case_full(name), std::string(name));
  }
  ::closedir(dir);
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> names;
  names.reserve(keyed.size());
  for (auto& [key, name] : keyed) names.push_back(std::move(name));
  return names;
}

}  // namespace kivo::desktop
