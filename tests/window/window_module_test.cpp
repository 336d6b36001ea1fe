// The window's libraries are loaded only by a kivo that opens its window: a run with --serve maps
// no GTK, WebKitGTK or libnotify; the executable carries the module's bytes, so a kivo copied
// anywhere opens its own window; and bytes that are no window of this build are refused.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>
#include <vector>

// Before the display helper: Xlib defines Status as a macro.
#include "window_module.hpp"

#include "kivo_test/kivo_process.hpp"
#include "kivo_test/temp_dir.hpp"
#include "virtual_display.hpp"
#include "window_env.hpp"

namespace kivo::window_test {
namespace {

namespace fs = std::filesystem;
using bridge_test::KivoProcess;
using kivo::test::TempDir;

// The libraries only the window (or a notification) needs.
constexpr const char* window_libraries[] = {"libgtk-3.so",          "libgdk-3.so",
                                            "libwebkit2gtk-4.1.so", "libjavascriptcoregtk-4.1.so",
                                            "libnotify.so",         "kivo-window.so"};

std::string maps_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/maps");
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct ModuleRun {
  TempDir root{"window-module"};
  fs::path bin = root / "bin";

  ModuleRun() {
    for (const char* d : {"bin", "scratch", "data", "home", "runtime", "xdg-data"})
      fs::create_directories(root / d);
    fs::permissions(root / "runtime", fs::perms::owner_all);
  }

  std::unique_ptr<KivoProcess> kivo(const fs::path& exe, std::optional<std::string> display,
                                    std::vector<std::string> args) {
    return std::make_unique<KivoProcess>(
        exe, root / "scratch", window_env(root.path(), std::move(display)), std::move(args));
  }

  // kivo copied into bin/, alone.
  fs::path copied_kivo() {
    const fs::path exe = bin / "kivo";
    fs::copy_file(KIVO_EXE, exe);
    return exe;
  }
};

TEST(WindowModule, ServeLoadsNoWindowOrNotificationLibrary) {
  ModuleRun run;
  // A display is there: --serve alone keeps the window's libraries out.
  auto kivo = run.kivo(KIVO_EXE, ":0", {"--serve"});
  kivo->start();
  ASSERT_TRUE(kivo->wait_for_address()) << kivo->err();
  ASSERT_EQ(kivo->call("get_state").status, 200);
  const std::string maps = maps_of(kivo->pid());
  ASSERT_FALSE(maps.empty());
  for (const char* lib : window_libraries) EXPECT_EQ(maps.find(lib), std::string::npos) << lib;
  EXPECT_EQ(kivo->stop(), 0) << kivo->err();
}

std::vector<std::byte> bytes_of(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto* begin = reinterpret_cast<const std::byte*>(text.data());
  return {begin, begin + text.size()};
}

// Bytes that are no window of this build are refused in the loader's words, and nothing of them
// is called.
TEST(WindowModule, BytesThatAreNotThisBuildsWindowAreRefused) {
  const std::string junk(256, 'x');
  const auto* junk_begin = reinterpret_cast<const std::byte*>(junk.data());
  const struct Case {
    const char* name;
    std::vector<std::byte> bytes;
    const char* reason;
  } cases[] = {
      {"none", {}, "this build carries no window module"},
      {"not a library", {junk_begin, junk_begin + junk.size()}, "invalid ELF header"},
      // A library whose entry is another version's.
      {"of another version", bytes_of(KIVO_MODULE_WITHOUT_ENTRY),
       "undefined symbol: kivo_window_open_"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto open = kivo::desktop::load_window_module(c.bytes);
    ASSERT_FALSE(open);
    EXPECT_NE(open.error().find(c.reason), std::string::npos) << open.error();
  }
  // The loader's memory files are closed: only the loaded library's mapping is left.
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    const auto target = fs::read_symlink(entry.path(), ec).string();
    EXPECT_EQ(target.find("memfd:kivo-window.so"), std::string::npos) << target;
  }
}

// kivo is one file: copied alone into an empty folder (as the updater replaces it), it opens the
// window it carries, from memory, and maps no module of the build folder.
TEST(WindowModule, AKivoCopiedAloneOpensItsOwnWindow) {
  const auto xvfb = kivo::test::find_xvfb();
  if (!xvfb) GTEST_SKIP() << "Xvfb is not installed";
  kivo::test::VirtualDisplay screen(*xvfb);
  ASSERT_NE(screen.display(), nullptr) << "Xvfb did not start";
  ModuleRun run;
  const fs::path exe = run.copied_kivo();
  auto kivo = run.kivo(exe, screen.name(), {});
  kivo->start();
  // The module is mapped from its memory file, and the web view with it: the window is opening.
  const std::string module = "/memfd:kivo-window.so";
  std::string maps;
  for (int i = 0; i < 600 && !kivo->exited(); ++i) {
    maps = maps_of(kivo->pid());
    if (maps.find(module) != std::string::npos &&
        maps.find("libwebkit2gtk-4.1.so") != std::string::npos)
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_NE(maps.find(module), std::string::npos) << kivo->err();
  EXPECT_EQ(maps.find(fs::path(KIVO_WINDOW_MODULE).string()), std::string::npos)
      << "the module of the build folder was loaded";
  EXPECT_NE(maps.find("libwebkit2gtk-4.1.so"), std::string::npos) << kivo->err();
  EXPECT_EQ(kivo->out(), "") << "window mode shows no address";
  EXPECT_EQ(kivo->err().find("cannot be loaded"), std::string::npos) << kivo->err();
  EXPECT_EQ(kivo->stop(), 0) << kivo->err();
}

}  // namespace
}  // namespace kivo::window_test
