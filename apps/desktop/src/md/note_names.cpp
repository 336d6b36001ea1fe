// The note-name check and the entries of notes.
#include "md/note_names.hpp"

#include "kivo/base/text.hpp"
#include "kivo/base/utf8.hpp"
#include "kivo/core/tasks/names.hpp"
#include "md/codes.hpp"

namespace kivo::desktop {

namespace {

bool forbidden(char32_t c) {
  if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return true;
  switch (c) {
    case '"':
    case '*':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '\\':
    case '|': return true;
    default: return false;
  }
}

}  // namespace

Json note_entry_json(const NoteEntry& entry) {
  Json out = Json::object();
  out["name"] = entry.name;
  out["path"] = entry.path;
  return out;
}

Result<std::string> check_note_name(std::string_view name) {
  std::string trimmed = base::trim_text(name);
  if (trimmed.empty() || trimmed.size() > note_name_limit || trimmed.front() == '.') {
    return fail(std::string(md_name));
  }
  for (std::size_t at = 0; at < trimmed.size();) {
    const base::Utf8Char c = base::decode_utf8_at(trimmed, at);
    if (!c.valid || forbidden(c.code_point)) return fail(std::string(md_name));
    at += c.length;
  }
  if (!core::lower_case_full(trimmed).ends_with(".md")) return fail(std::string(md_name));
  return trimmed;
}

NoteEntry note_path(const core::FolderTarget& target, std::string_view name) {
  std::string_view folder = target.path;
  while (!folder.empty() && (folder.back() == '/' || folder.back() == '\\')) {
    folder.remove_suffix(1);
  }
  std::string path(folder);
  path += target.kind == core::LocationKind::windows ? '\\' : '/';
  path += name;
  return {std::string(name), std::move(path)};
}

}  // namespace kivo::desktop
