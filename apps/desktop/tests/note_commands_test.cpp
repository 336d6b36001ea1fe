// The notes commands over the dispatcher on real folders, HOME in a temporary folder: a local
// project, a started task, a task working in the project folder, a draft, and a project inside
// a stand-in WSL distribution.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "desktop_fixture.hpp"
#include "kivo_test/scoped_env.hpp"
#include "kivo_test/temp_dir.hpp"
#include "kivo_test/wsl_standin_fixture.hpp"
#include "md/note_stamp.hpp"

namespace kivo::desktop {
namespace {

using kivo::test::read_file;
using kivo::test::ScopedEnv;
using kivo::test::TempDir;
using kivo::test::write_file;
using test::DesktopFixture;
namespace fs = std::filesystem;

core::AppState board(const fs::path& project, const fs::path& worktree, const fs::path& wsl) {
  core::AppState state;
  core::Project p;
  p.id = "p";
  p.name = "app";
  p.location = core::Location::local(project.string());
  state.projects.push_back(p);
  core::Project w = p;
  w.id = "w";
  w.location = core::Location::wsl("Ubuntu", wsl.string() + "/");
  state.projects.push_back(w);
  core::Task t;
  t.id = "t";
  t.project_id = "p";
  t.worktree = worktree.string();
  t.started = true;
  state.tasks.push_back(t);
  core::Task here = t;
  here.id = "here";
  here.in_project = true;
  here.worktree = project.string();
  state.tasks.push_back(here);
  core::Task draft;
  draft.id = "d";
  draft.project_id = "p";
  draft.draft = core::Draft{};
  state.tasks.push_back(draft);
  return state;
}

class NoteCommands : public ::testing::Test {
 protected:
  NoteCommands()
      : home_env_("HOME", (dir_ / "home").string()),
        d_(board(dir_ / "project", dir_ / "worktree", wsl_.home("Ubuntu") / "app")) {
    fs::create_directories(dir_ / "home");
    fs::create_directories(project());
    fs::create_directories(worktree());
    fs::create_directories(wsl_note_dir());
  }

  fs::path project() const { return dir_ / "project"; }
  fs::path worktree() const { return dir_ / "worktree"; }
  fs::path wsl_note_dir() { return wsl_.home("Ubuntu") / "app"; }

  // The answer as JSON text, or the error text.
  std::string call(const std::string& name, Json args) {
    auto r = d_.call(name, std::move(args));
    return r ? r->dump() : r.error();
  }
  Json ok(const std::string& name, Json args) {
    auto r = d_.call(name, std::move(args));
    EXPECT_TRUE(r.ok()) << name << ": " << (r ? "" : r.error());
    return r ? *r : Json();
  }
  Json on(std::string project, Json extra = Json::object(), const char* task = nullptr) {
    extra["projectId"] = std::move(project);
    extra["taskId"] = task ? Json(task) : Json(nullptr);
    return extra;
  }
  std::string write(const std::string& name, const std::string& text, Json expected) {
    return call("md_write", on("p", {{"name", name}, {"text", text}, {"expected", expected}}));
  }
  std::string stamp_of(const std::string& name) {
    return note_stamp((project() / name).string()).value_or("<none>");
  }

  TempDir dir_{"notes"};
  kivo::test::WslStandin wsl_;
  ScopedEnv home_env_;
  DesktopFixture d_;
};

TEST_F(NoteCommands, ListAnswersEntriesOfTheProjectTheTaskAndTheWslProject) {
  write_file(project() / "b.md", "");
  write_file(project() / "A.md", "");
  write_file(worktree() / "task.md", "");
  write_file(wsl_note_dir() / "w.md", "");
  const std::string p = project().string();
  EXPECT_EQ(ok("md_list", on("p")),
            Json::parse(R"([{"name":"A.md","path":")" + p + R"(/A.md"},{"name":"b.md","path":")" +
                        p + R"(/b.md"}])"));
  EXPECT_EQ(ok("md_list", on("p", {}, "here")), ok("md_list", on("p")));
  EXPECT_EQ(ok("md_list", on("p", {}, "t"))[0]["path"], (worktree() / "task.md").string());
  // A WSL project's entries carry the path inside the distribution, not the share's form.
  EXPECT_EQ(ok("md_list", on("w")),
            Json::parse(R"([{"name":"w.md","path":")" + wsl_note_dir().string() + R"(/w.md"}])"));
}

TEST_F(NoteCommands, LookupsAnswerGoneOrNotStartedForEveryCommand) {
  const Json args = {
      {"name", "a.md"}, {"text", "x"}, {"base", "a"}, {"from", "a.md"}, {"to", "b.md"}};
  for (const char* command :
       {"md_list", "md_read", "md_write", "md_create", "md_rename", "md_discard_if_empty"}) {
    Json call_args = args;
    call_args.erase("text");
    if (std::string(command) == "md_write") call_args["text"] = "x";
    auto pick = [&](Json a) {
      Json out = Json::object();
      for (const char* key : {"projectId", "taskId", "name", "text", "base", "from", "to"}) {
        if (a.contains(key)) out[key] = a[key];
      }
      return out;
    };
    EXPECT_EQ(call(command, pick(on("p", call_args, "d"))), "MD_NOT_STARTED") << command;
    EXPECT_EQ(call(command, pick(on("nope", call_args, "t"))), "MD_GONE") << command;
    EXPECT_EQ(call(command, pick(on("p", call_args, "nope"))), "MD_GONE") << command;
  }
  // The draft's project folder exists and holds a note all the same.
  write_file(project() / "a.md", "x");
  EXPECT_EQ(call("md_read", on("p", {{"name", "a.md"}}, "d")), "MD_NOT_STARTED");
  // A missing required key fails in the table, before the body.
  EXPECT_NE(call("md_read", on("p")).find("name"), std::string::npos);
}

TEST_F(NoteCommands, ReadAnswersTextAndStampUpToTheLimit) {
  write_file(project() / "a.md", "# Olá\r\n- [ ] x\n");
  const Json note = ok("md_read", on("p", {{"name", " a.md "}}));
  EXPECT_EQ(note["text"], "# Olá\r\n- [ ] x\n");
  EXPECT_EQ(note["stamp"], stamp_of("a.md"));
  EXPECT_EQ(note.dump().substr(0, 7), R"({"text")");

  write_file(project() / "max.md", std::string(5'242'880, 'a'));
  EXPECT_EQ(ok("md_read", on("p", {{"name", "max.md"}}))["text"].get<std::string>().size(),
            5'242'880u);
  write_file(project() / "big.md", std::string(5'242'881, 'a'));
  EXPECT_EQ(call("md_read", on("p", {{"name", "big.md"}})), "MD_IO");
  write_file(project() / "latin.md", "caf\xe9 \xe0 la cr\xe8me");
  EXPECT_EQ(call("md_read", on("p", {{"name", "latin.md"}})), "MD_ENCODING");
  EXPECT_EQ(call("md_read", on("p", {{"name", "missing.md"}})), "MD_GONE");
  EXPECT_EQ(call("md_read", on("p", {{"name", "a.txt"}})), "MD_NAME");
  // A WSL project's note is read through the share's path.
  write_file(wsl_note_dir() / "w.md", "wsl");
  EXPECT_EQ(ok("md_read", on("w", {{"name", "w.md"}}))["text"], "wsl");
}

// The size a stamp holds: its second field.
std::string stamp_size(const std::string& stamp) {
  const auto first = stamp.find('-');
  return stamp.substr(first + 1, stamp.find('-', first + 1) - first - 1);
}

TEST_F(NoteCommands, ReadAnswersTheStampOfTheFileItsTextCameFrom) {
  // Another program replaces the note again and again, each time whole and of another length;
  // every read pairs a text with the stamp of the file that text was read from.
  const fs::path note = project() / "busy.md";
  write_file(note, std::string(256 * 1024, 'a'));
  std::atomic<bool> stop = false;
  std::thread writer([&] {
    for (int i = 0; !stop; ++i) {
      const fs::path next = project() / ".busy.next";
      write_file(next, std::string((i % 2 == 0 ? 512 : 256) * 1024, i % 2 == 0 ? 'b' : 'a'));
      fs::rename(next, note);
    }
  });
  for (int i = 0; i < 150; ++i) {
    const Json read = ok("md_read", on("p", {{"name", "busy.md"}}));
    const std::string text = read["text"];
    ASSERT_EQ(stamp_size(read["stamp"]), std::to_string(text.size())) << "read " << i;
    ASSERT_EQ(text.find_first_not_of(text.front()), std::string::npos) << "read " << i;
  }
  stop = true;
  writer.join();
}

// Runs the command on a thread of its own and answers within five seconds, or "hung".
std::string within_5s(const std::function<std::string()>& run, const fs::path& fifo) {
  auto answer = std::async(std::launch::async, run);
  if (answer.wait_for(std::chrono::seconds(5)) == std::future_status::ready) return answer.get();
  // Free a read stuck on the pipe, so that the test ends.
  const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
  if (fd >= 0) ::close(fd);
  answer.wait();
  return "hung";
}

TEST_F(NoteCommands, APipeALinkAndAFolderNamedAsNotesAnswerAtOnceAndStayAsTheyWere) {
  const fs::path fifo = project() / "pipe.md";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  write_file(project() / "target.txt", "kept");
  fs::create_symlink(project() / "target.txt", project() / "link.md");
  fs::create_directory(project() / "dir.md");
  for (const char* name : {"pipe.md", "link.md", "dir.md"}) {
    EXPECT_EQ(within_5s(
                  [&] {
                    return call("md_read", on("p", {{"name", name}}));
                  },
                  fifo),
              "MD_IO")
        << name;
    EXPECT_EQ(within_5s([&] { return write(name, "new", nullptr); }, fifo), "MD_IO") << name;
  }
  // The stamp check comes first and looks through the link: another stamp is a change, the
  // target's own is no change, and the link is still refused.
  EXPECT_EQ(write("link.md", "new", "1-2-3-4"), "MD_CHANGED");
  EXPECT_EQ(write("link.md", "new", stamp_of("link.md")), "MD_IO");
  EXPECT_EQ(read_file(project() / "target.txt"), "kept");
  EXPECT_TRUE(fs::is_symlink(project() / "link.md"));
  EXPECT_TRUE(fs::is_fifo(fifo));
  EXPECT_TRUE(fs::is_directory(project() / "dir.md"));
}

TEST_F(NoteCommands, WriteChecksTheStampAndAnswersTheStampOfItsOwnFile) {
  const std::string first = ok("md_write", on("p", {{"name", "a.md"}, {"text", "one"}}));
  EXPECT_EQ(first, stamp_of("a.md"));
  const std::string second =
      ok("md_write", on("p", {{"name", "a.md"}, {"text", "two\r\n"}, {"expected", first}}));
  EXPECT_NE(second, first);
  EXPECT_EQ(read_file(project() / "a.md"), "two\r\n");
  // An older stamp: refused and untouched; none: written.
  EXPECT_EQ(write("a.md", "three", first), "MD_CHANGED");
  EXPECT_EQ(read_file(project() / "a.md"), "two\r\n");
  const std::string mine = write("a.md", "mine", nullptr);
  EXPECT_EQ(mine, Json(stamp_of("a.md")).dump());
  EXPECT_EQ(read_file(project() / "a.md"), "mine");
  // A note deleted meanwhile is written again whatever its stamp.
  const std::string now = stamp_of("a.md");
  fs::remove(project() / "a.md");
  const std::string back = write("a.md", "back", now);
  EXPECT_EQ(back, Json(stamp_of("a.md")).dump());
  EXPECT_EQ(read_file(project() / "a.md"), "back");
  // Nothing is left beside the note.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(project())) names.push_back(e.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"a.md"});
}

// What an interrupted save or somebody else left under the temporary name never stops a write
// and is never written through.
TEST_F(NoteCommands, WriteGoesPastWhatIsLeftUnderItsTemporaryName) {
  write_file(project() / "victim.txt", "precious");
  const fs::path temp = project() / ".a.md.kivo-tmp";
  const struct {
    const char* what;
    std::function<void()> plant;
  } cases[] = {
      {"a leftover of a longer save", [&] { write_file(temp, std::string(9000, 'x')); }},
      {"a link to another file", [&] { fs::create_symlink(project() / "victim.txt", temp); }},
      {"a link to nowhere", [&] { fs::create_symlink(project() / "nowhere", temp); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.plant();
    const std::string text = std::string("note after ") + c.what;
    const std::string answer = write("a.md", text, nullptr);
    EXPECT_EQ(answer, Json(stamp_of("a.md")).dump());
    EXPECT_EQ(read_file(project() / "a.md"), text);
    EXPECT_FALSE(fs::exists(fs::symlink_status(temp)));
    EXPECT_EQ(read_file(project() / "victim.txt"), "precious");
    EXPECT_FALSE(fs::exists(project() / "nowhere"));
  }
  // A folder under that name is not removed: the write fails and the note stays.
  fs::create_directories(temp / "inside");
  EXPECT_EQ(write("a.md", "lost", nullptr), "MD_IO");
  EXPECT_EQ(read_file(project() / "a.md"), "note after a link to nowhere");
  EXPECT_TRUE(fs::is_directory(temp / "inside"));
}

// Another program writes the note within the same tick of the clock as Kivo's last save: the
// file gets its new bytes but keeps the last-write time that Kivo's stamp holds.
void write_in_the_same_tick(const fs::path& note, const std::string& text, bool replace) {
  struct stat before {};
  ASSERT_EQ(::stat(note.c_str(), &before), 0);
  const fs::path target = replace ? fs::path(note.string() + ".other") : note;
  write_file(target, text);
  const timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, target.c_str(), times, 0), 0);
  if (replace) fs::rename(target, note);
}

TEST_F(NoteCommands, AnOutsideWriteInTheSameTickIsAChangeWhenItsLengthOrFileDiffers) {
  const std::string s1 = ok("md_write", on("p", {{"name", "a.md"}, {"text", "kivo"}}));
  write_in_the_same_tick(project() / "a.md", "the agent's longer text", false);
  EXPECT_EQ(write("a.md", "kivo 2", s1), "MD_CHANGED");
  EXPECT_EQ(read_file(project() / "a.md"), "the agent's longer text");

  const std::string s2 = ok("md_write", on("p", {{"name", "a.md"}, {"text", "kivo"}}));
  write_in_the_same_tick(project() / "a.md", "AGNT", true);
  EXPECT_EQ(write("a.md", "kivo 3", s2), "MD_CHANGED");
  EXPECT_EQ(read_file(project() / "a.md"), "AGNT");
}

TEST_F(NoteCommands, WriteKeepsTheModeAndNeverMakesAGoneFolder) {
  write_file(project() / "a.md", "x");
  ::chmod((project() / "a.md").c_str(), 0640);
  ok("md_write", on("p", {{"name", "a.md"}, {"text", "y"}}));
  struct stat st {};
  ASSERT_EQ(::stat((project() / "a.md").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ok("md_write", on("p", {{"name", "new.md"}, {"text", "y"}}));
  ASSERT_EQ(::stat((project() / "new.md").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0666u & ~mask);

  fs::remove_all(worktree());
  EXPECT_EQ(call("md_write", on("p", {{"name", "a.md"}, {"text", "x"}}, "t")), "MD_GONE");
  EXPECT_FALSE(fs::exists(worktree()));
  EXPECT_EQ(call("md_write", on("p", {{"name", "a/b.md"}, {"text", "x"}})), "MD_NAME");
  // A WSL project's note is written through the share's path.
  EXPECT_EQ(call("md_write", on("w", {{"name", "w.md"}, {"text", "wsl"}})).front(), '"');
  EXPECT_EQ(read_file(wsl_note_dir() / "w.md"), "wsl");
}

TEST_F(NoteCommands, CreateTakesTheFirstFreeNameAndCutsLongStems) {
  write_file(project() / "notas.md", "");
  write_file(project() / "notas-2.md", "");
  EXPECT_EQ(ok("md_create", on("p", {{"base", "notas"}})),
            Json::parse(R"({"name":"notas-3.md","path":")" + (project() / "notas-3.md").string() +
                        R"("})"));
  EXPECT_EQ(fs::file_size(project() / "notas-3.md"), 0u);
  const struct {
    std::string base, name;
  } stems[] = {
      {"a.md", "a.md"}, {"b.md.md", "b.md"}, {"X.MD", "X.MD.md"}, {" c", "c.md"}, {"d ", "d .md"}};
  for (const auto& s : stems) {
    EXPECT_EQ(ok("md_create", on("p", {{"base", s.base}}))["name"], s.name) << s.base;
  }
  for (const char* bad : {"", ".", "a/b", ".hidden"}) {
    EXPECT_EQ(call("md_create", on("p", {{"base", bad}})), "MD_NAME") << bad;
  }
  // A stem near the limit is cut at a character boundary so the suffixed name fits 120 bytes.
  EXPECT_EQ(call("md_create", on("p", {{"base", std::string(118, 'x')}})), "MD_NAME");
  const std::string stem = std::string(114, 'x') + "ça";  // 117 bytes: "<stem>.md" is 120
  EXPECT_EQ(ok("md_create", on("p", {{"base", stem}}))["name"], stem + ".md");
  // "-2.md" leaves room for 115 bytes, which would end inside "ç": the cut goes before it.
  EXPECT_EQ(ok("md_create", on("p", {{"base", stem}}))["name"], std::string(114, 'x') + "-2.md");
  for (int n = 3; n <= 12; ++n) ok("md_create", on("p", {{"base", stem}}));
  EXPECT_TRUE(fs::exists(project() / (std::string(114, 'x') + "-12.md")));
  for (const auto& e : ok("md_list", on("p"))) EXPECT_LE(e["name"].get<std::string>().size(), 120u);

  fs::remove_all(worktree());
  EXPECT_EQ(call("md_create", on("p", {{"base", "n"}}, "t")), "MD_GONE");
  EXPECT_FALSE(fs::exists(worktree()));
}

TEST_F(NoteCommands, CreateGivesUpAfterTwoHundredNamesAndMakesNothing) {
  write_file(worktree() / "full.md", "");
  for (int n = 2; n <= 200; ++n) write_file(worktree() / ("full-" + std::to_string(n) + ".md"), "");
  EXPECT_EQ(call("md_create", on("p", {{"base", "full"}}, "t")), "MD_EXISTS");
  EXPECT_EQ(std::distance(fs::directory_iterator(worktree()), fs::directory_iterator()), 200);
}

TEST_F(NoteCommands, RenameNeverReplacesAnotherNote) {
  write_file(project() / "a.md", "A");
  write_file(project() / "b.md", "B");
  EXPECT_EQ(call("md_rename", on("p", {{"from", "a.md"}, {"to", "b.md"}})), "MD_EXISTS");
  EXPECT_EQ(call("md_rename", on("p", {{"from", "a.md"}, {"to", "a.md"}})), "MD_EXISTS");
  EXPECT_EQ(call("md_rename", on("p", {{"from", "a.md"}, {"to", "b"}})), "MD_NAME");
  EXPECT_EQ(call("md_rename", on("p", {{"from", "a.txt"}, {"to", "c.md"}})), "MD_NAME");
  EXPECT_EQ(call("md_rename", on("p", {{"from", "missing.md"}, {"to", "c.md"}})), "MD_IO");
  // A dangling link under the new name is taken too: the rename does not replace it.
  fs::create_symlink(project() / "nowhere", project() / "dangling.md");
  EXPECT_EQ(call("md_rename", on("p", {{"from", "a.md"}, {"to", "dangling.md"}})), "MD_EXISTS");
  EXPECT_TRUE(fs::is_symlink(project() / "dangling.md"));
  EXPECT_EQ(read_file(project() / "a.md"), "A");
  EXPECT_EQ(read_file(project() / "b.md"), "B");

  EXPECT_EQ(
      ok("md_rename", on("p", {{"from", "a.md"}, {"to", " plano.md "}})),
      Json::parse(R"({"name":"plano.md","path":")" + (project() / "plano.md").string() + R"("})"));
  EXPECT_EQ(read_file(project() / "plano.md"), "A");
  EXPECT_FALSE(fs::exists(project() / "a.md"));
}

TEST_F(NoteCommands, ACaseOnlyRenameRenamesTheNoteButNeverOntoAnotherOne) {
  write_file(worktree() / "nota.md", "n");
  EXPECT_EQ(ok("md_rename", on("p", {{"from", "nota.md"}, {"to", "Nota.md"}}, "t"))["name"],
            "Nota.md");
  EXPECT_EQ(read_file(worktree() / "Nota.md"), "n");
  EXPECT_FALSE(fs::exists(worktree() / "nota.md"));
  // This folder tells case apart: "plano.md" and "Plano.md" are two notes.
  write_file(worktree() / "plano.md", "lower");
  write_file(worktree() / "Plano.md", "upper");
  EXPECT_EQ(call("md_rename", on("p", {{"from", "plano.md"}, {"to", "Plano.md"}}, "t")),
            "MD_EXISTS");
  // One that is not listed (a link) is not replaced either.
  fs::create_symlink(worktree() / "plano.md", worktree() / "PLANO.md");
  EXPECT_EQ(call("md_rename", on("p", {{"from", "Plano.md"}, {"to", "PLANO.md"}}, "t")),
            "MD_EXISTS");
  EXPECT_EQ(read_file(worktree() / "plano.md"), "lower");
  EXPECT_EQ(read_file(worktree() / "Plano.md"), "upper");
  EXPECT_TRUE(fs::is_symlink(worktree() / "PLANO.md"));
}

TEST_F(NoteCommands, DiscardDeletesOnlyAnEmptyRegularNote) {
  write_file(project() / "empty.md", "");
  write_file(project() / "one.md", "x");
  write_file(project() / "empty.txt", "");
  fs::create_symlink(project() / "empty.txt", project() / "link.md");
  for (const char* name : {"empty.md", "one.md", "missing.md", "link.md"}) {
    EXPECT_EQ(call("md_discard_if_empty", on("p", {{"name", name}})), "null") << name;
  }
  EXPECT_FALSE(fs::exists(project() / "empty.md"));
  EXPECT_TRUE(fs::exists(project() / "one.md"));
  EXPECT_TRUE(fs::is_symlink(project() / "link.md"));
  EXPECT_EQ(call("md_discard_if_empty", on("p", {{"name", "x.txt"}})), "MD_NAME");
}

TEST_F(NoteCommands, AWindowsProjectFolderIsNeverOpenedHereAsARelativePath) {
  core::AppState state;
  core::Project p;
  p.id = "win";
  p.location = core::Location::windows("C:\\src\\app");
  state.projects.push_back(p);
  DesktopFixture windows(state);
  auto r = windows.call("md_create", {{"projectId", "win"}, {"taskId", nullptr}, {"base", "n"}});
  EXPECT_EQ(r.error(), "MD_GONE");
}

}  // namespace
}  // namespace kivo::desktop
