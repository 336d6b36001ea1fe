// Note commands: the Markdown notes of a project's or a started task's folder, listed, read,
// written, created, renamed and discarded when empty. Each failure answers one MD_ code. They
// read and write files, so they run on the blocking pool.
#include "table/command_entry.hpp"
#include "topics.hpp"

#ifndef KIVO_COMMAND_ENTRIES_ONLY
#include "command_context.hpp"
#include "md/codes.hpp"
#include "md/note_files.hpp"
#include "md/note_list.hpp"
#include "md/note_names.hpp"
#include "md/notes_folder.hpp"
#endif

namespace kivo::desktop {

namespace {

#ifndef KIVO_COMMAND_ENTRIES_ONLY

// The notes folder of the call as this process opens it, and its target.
struct CallFolder {
  // Used for the file calls; it is not what the page is answered.
  std::string local;
  // Used with note_path to build the paths answered to the page.
  core::FolderTarget target;
};

// The first step of each handler here, so a folder failure is answered before a bad note name.
Result<CallFolder> call_folder(CommandContext& ctx) {
  auto folder =
      notes_folder(ctx.app(), ctx.args.string("projectId"), ctx.args.optional_string("taskId"));
  if (!folder) return std::move(folder).take_error();
  // Must come before the return below, which moves the target out of the folder.
  auto local = local_folder(*folder);
  if (!local) return fail(std::string(md_gone));
  return CallFolder{std::move(*local), std::move(folder->target)};
}

// A missing stamp becomes JSON null, so the "stamp" key is present in each md_read answer.
Json stamp_json(const std::optional<std::string>& stamp) {
  return stamp ? Json(*stamp) : Json(nullptr);
}

Answer md_list(CommandContext& ctx) {
  auto folder = call_folder(ctx);
  if (!folder) return std::move(folder).take_error();
  auto names = list_notes(folder->local);
  if (!names) return std::move(names).take_error();
  Json out = Json::array();
  // Entries keep the order list_notes gives, and their paths are built on the target, not on the
  // local folder.
  for (const std::string& name : *names)
    out.push_back(note_entry_json(note_path(folder->target, name)));
  return out;
}

Answer md_read(CommandContext& ctx) {
  auto folder = call_folder(ctx);
  if (!folder) return std::move(folder).take_error();
  auto name = check_note_name(ctx.args.string("name"));
  if (!name) return std::move(name).take_error();
  // The name check_note_name answered is used from here on, not the argument as sent.
  auto note = read_note(folder->local, *name);
  if (!note) return std::move(note).take_error();
  Json out = Json::object();
  out["text"] = std::move(note->text);
  out["stamp"] = stamp_json(note->stamp);
  return out;
}

// The name is checked before the file is touched. "expected" is handed to write_note as it came,
// absent included, and the answer is the stamp write_note gives, so a page can keep it in place of
// the one it had.
Answer md_write(CommandContext& ctx) {
  auto folder = call_folder(ctx);
  if (!folder) return std::move(folder).take_error();
  auto name = check_note_name(ctx.args.string("name"));
  if (!name) return std::move(name).take_error();
  auto stamp = write_note(folder->local, *name, ctx.args.string("text"),
                          ctx.args.optional_string("expected"));
  if (!stamp) return std::move(stamp).take_error();
  return Json(*stamp);
}

Answer md_create(CommandContext& ctx) {
  auto folder = call_folder(ctx);
  if (!folder) return std::move(folder).take_error();
  // The check runs on a full file name, so the extension is added before it and taken off again
  // after it.
  auto first = check_note_name(ctx.args.string("base") + ".md");
  if (!first) return std::move(first).take_error();
  // A view into the checked name, valid as long as `first` lives. All trailing ".md" are stripped,
  // so a base sent as "plan.md" is checked as "plan.md.md" and, if the check leaves it unchanged,
  // ends as the stem "plan".
  std::string_view stem = *first;
  while (stem.ends_with(".md")) stem.remove_suffix(3);
  auto name = create_note(folder->local, std::string(stem));
  if (!name) return std::move(name).take_error();
  // Uses the name create_note answered, which is the one the page must go on with, rather than the
  // base it asked for.
  return note_entry_json(note_path(folder->target, *name));
}

Answer md_rename(CommandContext& ctx) {
  auto folder = call_folder(ctx);
  if (!folder) return std::move(folder).take_error();
  // The new name is checked first, so when both names are bad the error is the one for "to".
  auto to = check_note_name(ctx.args.string("to"));
  if (!to) return std::move(to).take_error();
  // Kept beside the checked form because rename_note takes both.
  const std::string& from_as_sent = ctx.args.string("from");
  auto from = check_note_name(from_as_sent);
  if (!from) return std::move(from).take_error();
  if (auto renamed = rename_note(folder->local, from_as_sent, *from, *to); !renamed) {
    return std::move(renamed).take_error();
  }
  // The answer describes the note under its new name, so the page can replace its old entry.
  return note_entry_json(note_path(folder->target, *to));
}

// The folder and the name are answered as the others answer them; the file's own failures
// (missing, no access, the delete refused) are not.
Answer md_discard_if_empty(CommandContext& ctx) {
  auto folder = call_folder(ctx);
  if (!folder) return std::move(folder).take_error();
  auto name = check_note_name(ctx.args.string("name"));
  if (!name) return std::move(name).take_error();
  // Nothing is taken from this call, so null is answered whether or not a file was deleted.
  discard_if_empty(folder->local, *name);
  return Json(nullptr);
}
#endif

using K = ArgKind;

// An argument's kind must fit how its handler reads it: "taskId" and "expected" are read with
// optional_string, the others with string. A new entry that touches files needs Runs::blocking as
// well.
constexpr CommandEntry entries[] = {
    {.name = "md_list",
     .runs = Runs::blocking,
     .args = {{"projectId", K::string}, {"taskId", K::optional_string}},
     .body = KIVO_BODY(md_list)},
    {.name = "md_read",
     .runs = Runs::blocking,
     .args = {{"projectId", K::string}, {"taskId", K::optional_string}, {"name", K::string}},
     .body = KIVO_BODY(md_read)},
    {.name = "md_write",
     .runs = Runs::blocking,
     .args = {{"projectId", K::string},
              {"taskId", K::optional_string},
              {"name", K::string},
              {"text", K::string},
              {"expected", K::optional_string}},
     .body = KIVO_BODY(md_write)},
    {.name = "md_create",
     .runs = Runs::blocking,
     .args = {{"projectId", K::string}, {"taskId", K::optional_string}, {"base", K::string}},
     .body = KIVO_BODY(md_create)},
    {.name = "md_rename",
     .runs = Runs::blocking,
     .args = {{"projectId", K::string},
              {"taskId", K::optional_string},
              {"from", K::string},
              {"to", K::string}},
     .body = KIVO_BODY(md_rename)},
    {.name = "md_discard_if_empty",
     .runs = Runs::blocking,
     .args = {{"projectId", K::string}, {"taskId", K::optional_string}, {"name", K::string}},
     .body = KIVO_BODY(md_discard_if_empty)},
};

}  // namespace

// The array has static storage, so the span stays valid for the whole run.
std::span<const CommandEntry> note_commands() { return entries; }

}  // namespace kivo::desktop
