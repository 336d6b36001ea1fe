// Pasted images over the dispatcher and the store beneath it, with HOME in a temporary folder:
// the size limits and the headers, the names, pruning, links planted in the paste folder, the
// private folders, and a stand-in WSL distribution's home.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "commands/paste_images.hpp"
#include "desktop_fixture.hpp"
#include "kivo_test/scoped_env.hpp"
#include "kivo_test/temp_dir.hpp"
#include "kivo_test/wsl_standin_fixture.hpp"

namespace kivo::desktop {
namespace {

using kivo::test::read_file;
using kivo::test::ScopedEnv;
using kivo::test::TempDir;
using kivo::test::write_file;
using test::DesktopFixture;
namespace fs = std::filesystem;
using std::chrono::seconds;

// The fixture's whole project list: one project, whose id is what a paste's x-project header must
// name. The location decides where the image lands, on this machine or in a distribution.
core::AppState project_at(const core::Location& at, const std::string& id = "p") {
  core::AppState state;
  core::Project p;
  p.id = id;
  p.name = "proj";
  p.location = at;
  state.projects.push_back(p);
  return state;
}

// Bytes that no two offsets share by accident: a file cut or shifted anywhere differs.
std::string image_bytes(std::size_t size) {
  std::string bytes(size, '\0');
  // A xorshift state of zero stays zero, so the seed must not be 0. Because it is fixed, equal
  // sizes give equal bytes, and a longer image starts with the shorter one.
  std::uint32_t x = 2463534242u;
  for (auto& b : bytes) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<char>(x);
  }
  return bytes;
}

// Uses lstat, so a link reports its own mode rather than its target's. The mask drops the file
// type: 0100600 comes back as 0600. If the call fails, the zeroed struct makes the result 0.
mode_t mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// Sets access and modification time alike, and on a link stamps the link itself. Call it after the
// last write to the entry, since writing sets a fresh time again. A failed assertion leaves only
// this helper; the calling test runs on.
void set_written(const fs::path& path, WallClock::time_point when) {
  const auto ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
  // One nanosecond before second 1699913600 splits into 1699913599 and 999999999. Times before
  // 1970 would give a negative remainder, which utimensat refuses.
  const timespec times[2] = {{ns / 1'000'000'000, ns % 1'000'000'000},
                             {ns / 1'000'000'000, ns % 1'000'000'000}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// Sorted because directory_iterator promises no order, so callers can compare whole lists. A
// missing folder throws.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// Member order matters: home_ must exist before HOME is pointed at it, and is destroyed after
// home_env_. paste_ is only a path; tests that plant entries create the folder themselves.
class PasteImage : public ::testing::Test {
 protected:
  TempDir home_{"paste-home"};
  ScopedEnv home_env_{"HOME", home_.path().string()};
  fs::path paste_ = home_ / ".kivo/paste";
};

TEST_F(PasteImage, StoresUpTo25MiBByteForByteAndChecksTheSizeBeforeTheProject) {
  DesktopFixture f(project_at(core::Location::local("/proj")));
  // Exactly the limit, which must still be accepted; the first refused size is one byte more.
  const std::string largest = image_bytes(max_pasted_image_bytes);
  const auto path = f.call_raw("paste_image", largest, {{"x-project", "p"}, {"x-ext", "png"}});
  ASSERT_TRUE(path) << path.error();
  const std::string answered = path->get<std::string>();
  // The number has no leading zero and no "-2" style suffix, as the folder held no image before.
  EXPECT_TRUE(std::regex_match(answered, std::regex(paste_.string() + "/image-[1-9][0-9]*\\.png")))
      << answered;
  // Compared inside EXPECT_TRUE because EXPECT_EQ would print both 25 MiB strings on a mismatch.
  EXPECT_TRUE(read_file(answered) == largest) << "the file holds the body exactly";

  // Some cases break two rules at once, such as an oversized body for an unknown project. The size
  // text must win there, which fixes the order of the checks. With `raw` false the body goes as
  // JSON.
  struct Case {
    const char* what;
    std::string body;
    std::map<std::string, std::string> headers;
    bool raw;
    std::string_view error;
  } cases[] = {
      {"one byte too many",
       image_bytes(max_pasted_image_bytes + 1),
       {{"x-project", "p"}},
       true,
       image_size_text},
      {"empty", "", {{"x-project", "p"}}, true, image_size_text},
      {"too large for a missing project",
       image_bytes(max_pasted_image_bytes + 1),
       {{"x-project", "gone"}},
       true,
       image_size_text},
      {"empty without a project header", "", {}, true, image_size_text},
      {"a missing project", "x", {{"x-project", "gone"}}, true, "projeto não encontrado"},
      {"no project header", "x", {}, true, "projeto não encontrado"},
      // A value with a byte outside tab and visible ASCII counts as absent.
      {"a project id with a line feed",
       "x",
       {{"x-project", "p\n"}},
       true,
       "projeto não encontrado"},
      {"a JSON body", "", {{"x-project", "p"}}, false, image_invalid_text},
  };
  for (const auto& c : cases) {
    const auto answer = f.call_raw("paste_image", c.body, c.headers, c.raw);
    ASSERT_FALSE(answer) << c.what;
    EXPECT_EQ(answer.error(), c.error) << c.what;
  }
  // No refused case may leave a file behind, not even a partial one.
  EXPECT_EQ(names_in(paste_).size(), 1u) << "only the stored image is there";
}

TEST_F(PasteImage, ExtensionsOutsideTheListAndUnreadableHeadersGivePng) {
  core::AppState state = project_at(core::Location::local("/proj"));
  // A copy of the first project that differs only in its id, so the refusal at the end comes from
  // the header's bytes and not from a project that isn't there.
  state.projects.push_back(state.projects[0]);
  state.projects.back().id = "p\xC3\xA9";  // "pé"
  DesktopFixture f(std::move(state));
  // nullopt sends no x-ext header at all, while "" sends an empty one; both must end in png.
  // Matching is exact: upper case or a stray space or tab already misses the list.
  struct Case {
    std::optional<std::string> header;
    std::string ext;
  } cases[] = {
      {"png", "png"},   {"jpg", "jpg"},        {"gif", "gif"},         {"bmp", "bmp"},
      {"jpeg", "jpeg"}, {"webp", "webp"},      {"JPG", "png"},         {"svg", "png"},
      {"", "png"},      {std::nullopt, "png"}, {"jp\xC3\xA9g", "png"}, {"jpg ", "png"},
      {"\tjpg", "png"}, {"svgxml", "png"},
  };
  for (const auto& c : cases) {
    std::map<std::string, std::string> headers = {{"x-project", "p"}};
    if (c.header) headers["x-ext"] = *c.header;
    const auto path = f.call_raw("paste_image", "img", headers);
    ASSERT_TRUE(path) << path.error();
    // The leading dot makes the whole extension count, not just its last letters.
    EXPECT_TRUE(path->get<std::string>().ends_with("." + c.ext))
        << (c.header ? *c.header : "<none>") << " gave " << path->get<std::string>();
  }
  // The project whose id holds a byte above ASCII cannot be named by the header.
  const auto named = f.call_raw("paste_image", "img", {{"x-project", "p\xC3\xA9"}});
  ASSERT_FALSE(named);
  EXPECT_EQ(named.error(), "projeto não encontrado");
}

TEST_F(PasteImage, APasteDeletesWhatIsOlderThanADayAndKeepsFoldersAndTheLinksTargets) {
  DesktopFixture f(project_at(core::Location::local("/proj")));
  const fs::path outside = home_ / "outside.txt";
  write_file(outside, "keep");
  fs::create_directories(paste_ / "old-folder");
  write_file(paste_ / "older.png", "a");
  write_file(paste_ / "younger.png", "b");
  write_file(paste_ / "future.png", "c");
  fs::create_symlink(outside, paste_ / "old-link.png");
  // The paste runs slightly later than this moment. older.png only ages further, but younger.png
  // has one second to spare before it passes the limit.
  const auto now = WallClock::now();
  set_written(paste_ / "older.png", now - seconds(86'401));
  set_written(paste_ / "younger.png", now - seconds(86'399));
  set_written(paste_ / "future.png", now + seconds(3600));
  // Ten days old, so only being a folder can save it.
  set_written(paste_ / "old-folder", now - seconds(10 * 86'400));
  // The link is old while its target is fresh: pruning that judged the age through the link would
  // keep it.
  set_written(paste_ / "old-link.png", now - seconds(2 * 86'400));

  const auto path = f.call_raw("paste_image", "new", {{"x-project", "p"}});
  ASSERT_TRUE(path) << path.error();
  const auto names = names_in(paste_);
  // The four are younger.png, future.png, old-folder and the new image.
  EXPECT_EQ(names.size(), 4u);
  EXPECT_FALSE(fs::exists(paste_ / "older.png"));
  // is_symlink looks at the link itself, where exists would follow it to the target.
  EXPECT_FALSE(fs::is_symlink(paste_ / "old-link.png"));
  EXPECT_TRUE(fs::exists(paste_ / "younger.png"));
  EXPECT_TRUE(fs::exists(paste_ / "future.png"));
  EXPECT_TRUE(fs::is_directory(paste_ / "old-folder"));
  EXPECT_EQ(read_file(outside), "keep") << "a link is removed, never its target";
}

TEST_F(PasteImage, AnEntryExactlyADayOldStaysAndOneNanosecondMoreGoes) {
  fs::create_directories(paste_);
  // A fixed clock, handed to the pruning, makes both ages exact: 86400 seconds, and the same plus
  // one nanosecond.
  const auto now = WallClock::time_point(seconds(1'700'000'000));
  write_file(paste_ / "day.png", "a");
  write_file(paste_ / "day-and-a-bit.png", "b");
  set_written(paste_ / "day.png", now - seconds(86'400));
  set_written(paste_ / "day-and-a-bit.png", now - seconds(86'400) - std::chrono::nanoseconds(1));
  // Pruning works on an open folder descriptor, which stays the caller's: the test closes it
  // afterwards.
  const int folder = ::open(paste_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  prune_pasted_images(folder, now);
  ::close(folder);
  EXPECT_EQ(names_in(paste_), std::vector<std::string>{"day.png"});
}

TEST_F(PasteImage, TwoPastesInOneMillisecondAndANamePlantedAsALinkGetNewNames) {
  const auto at = core::Location::local("/proj");
  // The milliseconds since 1970 become the number in the name, so this moment gives
  // image-1700000000123.
  const auto now = WallClock::time_point(std::chrono::milliseconds(1'700'000'000'123));
  fs::create_directories(paste_);
  // Somebody who guessed the next name has a link waiting under it.
  const fs::path target = home_ / "victim.txt";
  write_file(target, "untouched");
  // The link bears the real clock's time, later than the fixed `now`, so it does not count as old
  // and keeps its name occupied.
  fs::create_symlink(target, paste_ / "image-1700000000123.png");

  // The plain name is taken by the link, so this paste gets "-2" and the next one "-3". The jpg
  // starts afresh, because a name is taken only together with its extension.
  const auto first = store_pasted_image(at, "png", "one", now);
  const auto second = store_pasted_image(at, "png", "two", now);
  const auto other = store_pasted_image(at, "jpg", "three", now);
  ASSERT_TRUE(first && second && other);
  EXPECT_EQ(*first, (paste_ / "image-1700000000123-2.png").string());
  EXPECT_EQ(*second, (paste_ / "image-1700000000123-3.png").string());
  EXPECT_EQ(*other, (paste_ / "image-1700000000123.jpg").string());
  EXPECT_EQ(read_file(*first), "one");
  EXPECT_EQ(read_file(*second), "two");
  // Neither opening the planted name for writing nor replacing it is allowed: the target keeps its
  // text and the link stays.
  EXPECT_EQ(read_file(target), "untouched");
  EXPECT_TRUE(fs::is_symlink(paste_ / "image-1700000000123.png"));

  // Before 1970 the stamp is 0.
  EXPECT_EQ(pasted_image_name(WallClock::time_point(seconds(-5)), "gif"), "image-0.gif");
}

TEST_F(PasteImage, ALinkPutInThePasteFoldersPlaceIsReplacedAndNothingIsDoneThroughIt) {
  const fs::path elsewhere = home_ / "elsewhere";
  fs::create_directories(elsewhere);
  write_file(elsewhere / "old.txt", "keep");
  // Old enough to be pruned, so cleaning through the link would show as a missing file.
  set_written(elsewhere / "old.txt", WallClock::now() - seconds(5 * 86'400));
  // create_symlink makes no parent folders, so .kivo must be there first.
  fs::create_directories(home_ / ".kivo");
  fs::create_symlink(elsewhere, paste_);
  const auto stored =
      store_pasted_image(core::Location::local("/proj"), "png", "img", WallClock::now());
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_FALSE(fs::is_symlink(paste_));
  EXPECT_EQ(read_file(*stored), "img");
  // parent_path only cuts the text and would match through a link too; the is_symlink check above
  // is what proves a real folder.
  EXPECT_EQ(fs::path(*stored).parent_path(), paste_);
  // The exact list also shows that the image was not written there.
  EXPECT_EQ(names_in(elsewhere), std::vector<std::string>{"old.txt"}) << "nothing pruned there";
}

TEST_F(PasteImage, TheFoldersItMakesArePrivate) {
  ::umask(022);
  DesktopFixture f(project_at(core::Location::local("/proj")));
  const auto path = f.call_raw("paste_image", "img", {{"x-project", "p"}});
  ASSERT_TRUE(path) << path.error();
  // Under umask 022 the usual 0777 and 0666 would end as 0755 and 0644, so these modes must be set
  // on purpose.
  EXPECT_EQ(mode_of(home_ / ".kivo"), 0700u);
  EXPECT_EQ(mode_of(paste_), 0700u);
  EXPECT_EQ(mode_of(path->get<std::string>()), 0600u);
}

TEST_F(PasteImage, AWslProjectAnswersThePathInsideTheDistribution) {
  ::umask(022);
  kivo::test::WslStandin wsl;
  const fs::path home = wsl.add_distro("Ubuntu");
  // The project lies outside the distribution's home, yet the image must go to the home's paste
  // folder.
  DesktopFixture f(project_at(core::Location::wsl("Ubuntu", "/work/proj")));
  const auto path = f.call_raw("paste_image", "wsl-bytes", {{"x-project", "p"}, {"x-ext", "gif"}});
  ASSERT_TRUE(path) << path.error();
  const std::string answered = path->get<std::string>();
  EXPECT_TRUE(std::regex_match(
      answered, std::regex(home.string() + "/\\.kivo/paste/image-[1-9][0-9]*\\.gif")))
      << answered;
  // The stand-in's homes lie on this machine: the share path of the same folder is opened.
  EXPECT_EQ(read_file(answered), "wsl-bytes");
  // The same modes as on this machine hold inside the distribution's home.
  EXPECT_EQ(mode_of(home / ".kivo"), 0700u);
  EXPECT_EQ(mode_of(home / ".kivo/paste"), 0700u);

  // A distribution whose home cannot be read answers the bridge's failure.
  wsl.stop("Ubuntu");
  DesktopFixture other(project_at(core::Location::wsl("Stopped", "/p")));
  EXPECT_FALSE(other.call_raw("paste_image", "x", {{"x-project", "p"}}));
}

}  // namespace
}  // namespace kivo::desktop
