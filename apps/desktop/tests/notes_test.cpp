// The pieces of the notes commands on real folders: the name check, note entries, the listing
// of a folder and the stamps of files.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kivo_test/temp_dir.hpp"
#include "md/note_list.hpp"
#include "md/note_names.hpp"
#include "md/note_stamp.hpp"

namespace kivo::desktop {
namespace {

using kivo::test::TempDir;
using kivo::test::write_file;
namespace fs = std::filesystem;

// Folds both outcomes into one string, so a table row can hold either the trimmed name or the
// error code.
std::string checked(std::string_view name) {
  auto r = check_note_name(name);
  return r ? *r : r.error();
}

TEST(NoteNames, TheCheckTrimsAndRefusesWhatNoNoteIsCalled) {
  // The limit is 120 bytes, extension included: 117 + 3 = 120 passes and one more "c" makes 121.
  // The cedillas show that bytes count, not characters: 116 + 3 = 119 passes, and one more "ç"
  // gives 121 bytes in only 62 characters.
  const std::string c117(117, 'c');
  std::string cedillas;  // 58 × "ç" = 116 bytes
  for (int i = 0; i < 58; ++i) cedillas += "ç";
  // A hex escape takes every hex digit after it, so the literals with \x7f and \xff are split
  // before the "b". The name with a zero byte passes its length, since a plain literal would end
  // at the "a".
  const struct {
    std::string name;
    std::string answer;
  } cases[] = {
      {" notas.md ", "notas.md"},
      {"\u3000\u0085notas.md\u2003\t", "notas.md"},
      {"notas.MD", "notas.MD"},
      {"Plano.Md", "Plano.Md"},
      {"a b.md", "a b.md"},
      {c117 + ".md", c117 + ".md"},
      {c117 + "c.md", "MD_NAME"},
      {cedillas + ".md", cedillas + ".md"},
      {cedillas + "ç.md", "MD_NAME"},
      {".md", "MD_NAME"},
      {".hidden.md", "MD_NAME"},
      {"notas.txt", "MD_NAME"},
      {"notas", "MD_NAME"},
      {"a/b.md", "MD_NAME"},
      {"a\\b.md", "MD_NAME"},
      {"a:b.md", "MD_NAME"},
      {"a\"b.md", "MD_NAME"},
      {"a*b.md", "MD_NAME"},
      {"a?b.md", "MD_NAME"},
      {"a<b.md", "MD_NAME"},
      {"a>b.md", "MD_NAME"},
      {"a|b.md", "MD_NAME"},
      {"a\tb.md", "MD_NAME"},
      {std::string("a\0b.md", 6), "MD_NAME"},
      {"a\u0080b.md", "MD_NAME"},
      {"a\u009fb.md", "MD_NAME"},
      {"a\x7f"
       "b.md",
       "MD_NAME"},
      {"a\xff"
       "b.md",
       "MD_NAME"},
      {"", "MD_NAME"},
      {"   ", "MD_NAME"},
  };
  // The brackets make blanks at the ends of a failing name visible.
  for (const auto& c : cases) EXPECT_EQ(checked(c.name), c.answer) << "[" << c.name << "]";
}

TEST(NoteNames, AnEntryJoinsTheFolderWithTheSeparatorOfItsLocation) {
  using core::FolderTarget;
  // The slash that already ends the folder is not doubled.
  EXPECT_EQ(note_path(FolderTarget::wsl("Ubuntu", "/home/ana/app/"), "notas.md"),
            (NoteEntry{"notas.md", "/home/ana/app/notas.md"}));
  EXPECT_EQ(note_path(FolderTarget::windows("C:\\src\\app"), "notas.md").path,
            "C:\\src\\app\\notas.md");
  // On a Windows folder a mixed run of both slashes at the end is dropped before the one backslash
  // is added.
  EXPECT_EQ(note_path(FolderTarget::windows("C:\\src\\app\\/"), "a.md").path, "C:\\src\\app\\a.md");
  EXPECT_EQ(note_path(FolderTarget::local("/srv/x//"), "a.md").path, "/srv/x/a.md");
  EXPECT_EQ(note_entry_json({"a.md", "/x/a.md"}).dump(), R"({"name":"a.md","path":"/x/a.md"})");
}

// The names of the folder in the order readdir gives them.
std::vector<std::string> folder_order(const fs::path& dir) {
  std::vector<std::string> out;
  DIR* d = ::opendir(dir.c_str());
  while (const dirent* e = ::readdir(d)) out.emplace_back(e->d_name);
  ::closedir(d);
  return out;
}

TEST(NoteList, OnlyRegularFilesNamedAsNotesAreListedInLowerCaseOrder) {
  // Each entry left out breaks one rule. The name check would trim " lead.md" to "lead.md", but
  // the listing must leave it out, because no file in the folder has the trimmed name.
  TempDir dir("notes");
  for (const char* name : {"b.md", "A.md", "notes.txt", ".hidden.md", " lead.md", "trail.md ",
                           "z.md", "\xc3\xa9.md", "ab.md", "a-b.md"}) {
    write_file(dir / name, "x");
  }
  fs::create_directory(dir / "sub.md");
  // A link is left out even when it leads to a listed note, so the entry's own type decides here,
  // unlike in note_stamp, which follows links.
  fs::create_symlink(dir / "b.md", dir / "link.md");
  fs::create_symlink(dir / "gone", dir / "dangling.md");
  // Opening a pipe for reading blocks until a writer comes, so a listing that opened its entries
  // would hang here.
  ASSERT_EQ(::mkfifo((dir / "pipe.md").c_str(), 0600), 0);
  // The byte 0xE9 announces a three-byte UTF-8 character, but "." follows, so the name is not
  // valid text.
  write_file(dir / "latin\xe9.md", "x");  // not UTF-8
  auto listed = list_notes(dir.path().string());
  ASSERT_TRUE(listed.ok()) << listed.error();
  // "a-b.md" < "a.md" < "ab.md" byte for byte ("-" 0x2D, "." 0x2E, "b" 0x62); "é" after "z".
  EXPECT_EQ(*listed,
            (std::vector<std::string>{"a-b.md", "A.md", "ab.md", "b.md", "z.md", "\xc3\xa9.md"}));
}

TEST(NoteList, NamesEqualInLowerCaseKeepTheFolderOrder) {
  TempDir dir("notes");
  write_file(dir / "a.md", "x");
  write_file(dir / "A.md", "x");
  // The two names tie in lower case, and readdir's order differs between file systems. The
  // expected list is therefore read from the folder itself, which a listing matches only if its
  // sort is stable. The folder must tell upper from lower case.
  std::vector<std::string> expected;
  for (const std::string& name : folder_order(dir.path())) {
    if (name == "a.md" || name == "A.md") expected.push_back(name);
  }
  EXPECT_EQ(*list_notes(dir.path().string()), expected);
}

TEST(NoteList, AFolderThatCannotBeListedIsGone) {
  TempDir dir("notes");
  write_file(dir / "file", "x");
  EXPECT_EQ(list_notes((dir / "missing").string()).error(), "MD_GONE");
  EXPECT_EQ(list_notes((dir / "file").string()).error(), "MD_GONE");
  // The folder holds only "file", which is no note: that is a success with an empty list, not an
  // error.
  EXPECT_TRUE(list_notes(dir.path().string())->empty());
}

TEST(NoteStamp, TimeSizeDeviceAndInodeOrNoneForAMissingFile) {
  TempDir dir("notes");
  const fs::path note = dir / "a.md";
  write_file(note, "hello");
  // The first entry is the access time, left as it is; the second is the modification time. Its
  // seconds and nanoseconds join into one count of nanoseconds, 1234567890123456789, and the 5
  // after it is the size of "hello".
  const timespec times[2] = {{0, UTIME_OMIT}, {1'234'567'890, 123'456'789}};
  ASSERT_EQ(::utimensat(AT_FDCWD, note.c_str(), times, 0), 0);
  struct stat st {};
  ASSERT_EQ(::stat(note.c_str(), &st), 0);
  EXPECT_EQ(note_stamp(note.string()),
            "1234567890123456789-5-" + std::to_string(st.st_dev) + "-" + std::to_string(st.st_ino));
  // A day before 1970 would give a negative count; the stamp shows 0 instead, the same as for the
  // epoch itself below.
  const timespec old[2] = {{0, UTIME_OMIT}, {-86'400, 5}};
  ASSERT_EQ(::utimensat(AT_FDCWD, note.c_str(), old, 0), 0);
  EXPECT_TRUE(note_stamp(note.string())->starts_with("0-5-"));
  const timespec epoch[2] = {{0, UTIME_OMIT}, {0, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, note.c_str(), epoch, 0), 0);
  EXPECT_TRUE(note_stamp(note.string())->starts_with("0-5-"));
  EXPECT_EQ(note_stamp((dir / "missing.md").string()), std::nullopt);
  // Links are followed: a link's stamp is its file's.
  fs::create_symlink(note, dir / "l.md");
  EXPECT_EQ(note_stamp((dir / "l.md").string()), note_stamp(note.string()));
}

}  // namespace
}  // namespace kivo::desktop
