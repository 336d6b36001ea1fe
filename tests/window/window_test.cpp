// The real kivo in window mode on a virtual X display (Xvfb): its window opens at its size with
// the page painted in it (read back from the screen), and the system's close request ends the
// process and every process it started. Skipped where Xvfb is not installed.
#include <signal.h>

// Last: Xlib's macros (None, Bool, Status) would break the headers above.
#include "window_screen.hpp"

// Under LeakSanitizer: Xlib and GdkPixbuf keep what they cache for the whole process.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libX11\nleak:libgdk_pixbuf\nleak:libglib\nleak:libgobject\nleak:libgio\n";
}

namespace kivo::window_test {
namespace {

// True when a file under the web view's cache folder names `what` (the disk cache keeps each
// response it stored under its address).
bool cache_holds(const fs::path& cache, std::string_view what) {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(cache, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    if (!it->is_regular_file(ec) || it->file_size(ec) > 1024 * 1024) continue;
    std::ifstream in(it->path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.find(what) != std::string::npos) return true;
  }
  return false;
}

// True when kivo embeds a page with Inter (not the stand-in page of a build without the page).
bool page_has_fonts() {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(KIVO_PAGE_DIST, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    if (it->path().filename().string().starts_with("inter-latin-wght-normal-")) return true;
  }
  return false;
}

class KivoWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto xvfb = find_xvfb();
    if (!xvfb) GTEST_SKIP() << "Xvfb is not installed";
    screen_ = std::make_unique<VirtualDisplay>(*xvfb);
    ASSERT_NE(screen_->display(), nullptr) << "Xvfb did not start";
    run_ = std::make_unique<WindowRun>(screen_->name());
    run_->kivo->start();
  }
  std::unique_ptr<VirtualDisplay> screen_;
  std::unique_ptr<WindowRun> run_;
};

TEST_F(KivoWindow, OpensItsWindowWithThePagePaintedAndTheCloseRequestEndsEverything) {
  // The window: 1440 x 900 of the page's background, centred, with the page's text painted.
  fs::path shot;
  const Painted seen = wait_for_window(*run_, *screen_, shot);
  ASSERT_FALSE(run_->kivo->exited()) << run_->kivo->err();
  EXPECT_GT(seen.background, 1440L * 900 / 2) << "the window is not on the screen: " << shot;
  EXPECT_GT(seen.text, 300) << "the page's text is not painted: " << shot;
  EXPECT_EQ(seen.right - seen.left + 1, 1440) << shot;
  EXPECT_EQ(seen.bottom - seen.top + 1, 900) << shot;
  EXPECT_EQ(seen.left, (screen_width - 1440) / 2) << "centred";
  EXPECT_EQ(seen.top, (screen_height - 900) / 2) << "centred";
  EXPECT_EQ(run_->kivo->out(), "") << "window mode shows no address (it holds the token)";
  // The text is the page's own font: the view fetched Inter from kivo's embedded files (and
  // keeps it in its cache in the data folder). A build without the page has no fonts.
  if (page_has_fonts()) {
    const fs::path cache = run_->root / "data" / "webview" / "cache";
    bool font = false;
    for (int i = 0; i < 100 && !font; ++i) {
      font = cache_holds(cache, "/assets/inter-latin-wght-normal-");
      if (!font) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(font) << "the window did not load the page's font";
  }

  // The web view's processes run below kivo; the close request ends them with it.
  const pid_t pid = run_->kivo->pid();
  const auto children = descendants(pid);
  EXPECT_FALSE(children.empty()) << "the web view runs in processes of its own";
  const Window window = window_of(screen_->display(), pid);
  ASSERT_NE(window, 0u);
  send_close_request(screen_->display(), window);
  expect_all_ended(*run_, children);
  // The page's website data lives in the data folder.
  EXPECT_TRUE(fs::is_directory(run_->root / "data" / "webview"));
}

TEST_F(KivoWindow, AnExitSignalEndsTheWindowAndEverythingWithIt) {
  fs::path shot;
  const Painted seen = wait_for_window(*run_, *screen_, shot);
  ASSERT_GT(seen.text, 300) << shot << run_->kivo->err();
  const auto children = descendants(run_->kivo->pid());
  ::kill(run_->kivo->pid(), SIGTERM);
  expect_all_ended(*run_, children);
}

}  // namespace
}  // namespace kivo::window_test
