// The window's libraries are loaded only by a kivo that opens its window: a run with --serve maps
// no GTK, WebKitGTK or libnotify; the module is found beside the executable, wherever that is;
// and a missing or unusable module is named on standard error while kivo serves the page.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "kivo_test/kivo_process.hpp"
#include "kivo_test/temp_dir.hpp"
#include "virtual_display.hpp"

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
    return std::make_unique<KivoProcess>(exe, root / "scratch",
                                         std::map<std::string, std::optional<std::string>>{
                                             {"DISPLAY", std::move(display)},
                                             {"WAYLAND_DISPLAY", std::nullopt},
                                             {"KIVO_DATA_DIR", (root / "data").string()},
                                             {"HOME", (root / "home").string()},
                                             {"XDG_RUNTIME_DIR", (root / "runtime").string()},
                                             {"XDG_DATA_HOME", (root / "xdg-data").string()},
                                             {"NO_AT_BRIDGE", "1"},
                                             {"GSETTINGS_BACKEND", "memory"},
                                             {"GIO_USE_VFS", "local"},
                                             {"DBUS_SESSION_BUS_ADDRESS", "disabled:"},
                                         },
                                         std::move(args));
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

TEST(WindowModule, WithoutAUsableModuleKivoNamesItAndServesThePage) {
  const auto xvfb = kivo::test::find_xvfb();
  std::unique_ptr<kivo::test::VirtualDisplay> screen;
  if (xvfb) screen = std::make_unique<kivo::test::VirtualDisplay>(*xvfb);
  // With a display that works where Xvfb is here: only the module keeps the window away.
  const std::string display = screen && screen->display() ? screen->name() : ":4242";

  struct Case {
    const char* name;
    std::function<void(const fs::path& module)> place;
    const char* reason;  // in the loader's words
  } cases[] = {
      {"missing", [](const fs::path&) {}, "No such file"},
      {"not a library",
       [](const fs::path& module) { std::ofstream(module) << std::string(256, 'x'); },
       "invalid ELF header"},
      // A module left from another version: its entry is not this version's.
      {"of another version",
       [](const fs::path& module) { fs::copy_file(KIVO_MODULE_WITHOUT_ENTRY, module); },
       "undefined symbol: kivo_window_open_"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ModuleRun run;
    const fs::path exe = run.copied_kivo();
    const fs::path module = run.bin / "kivo-window.so";
    c.place(module);
    auto kivo = run.kivo(exe, display, {});
    kivo->start();
    ASSERT_TRUE(kivo->wait_for_address()) << kivo->err();
    EXPECT_EQ(kivo->call("get_state").status, 200);
    const std::string err = kivo->err();
    EXPECT_NE(err.find("Kivo: the window module " + module.string() + " cannot be loaded ("),
              std::string::npos)
        << err;
    EXPECT_NE(err.find(c.reason), std::string::npos) << err;
    EXPECT_NE(err.find("; serving the page as with --serve."), std::string::npos) << err;
    const std::string maps = maps_of(kivo->pid());
    for (const char* lib : {"libgtk-3.so", "libwebkit2gtk-4.1.so"})
      EXPECT_EQ(maps.find(lib), std::string::npos) << lib;
    EXPECT_EQ(kivo->stop(), 0) << err;
  }
}

TEST(WindowModule, IsFoundBesideTheExecutableWhereverItRuns) {
  const auto xvfb = kivo::test::find_xvfb();
  if (!xvfb) GTEST_SKIP() << "Xvfb is not installed";
  kivo::test::VirtualDisplay screen(*xvfb);
  ASSERT_NE(screen.display(), nullptr) << "Xvfb did not start";
  ModuleRun run;
  const fs::path exe = run.copied_kivo();
  fs::copy_file(KIVO_WINDOW_MODULE, run.bin / "kivo-window.so");
  auto kivo = run.kivo(exe, screen.name(), {});
  kivo->start();
  // The copy's module is mapped, and the web view with it: the window is opening.
  const std::string module = (run.bin / "kivo-window.so").string();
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
      << "the module of the build folder was loaded instead of the one beside the executable";
  EXPECT_NE(maps.find("libwebkit2gtk-4.1.so"), std::string::npos) << kivo->err();
  EXPECT_EQ(kivo->out(), "") << "window mode shows no address";
  EXPECT_EQ(kivo->stop(), 0) << kivo->err();
}

}  // namespace
}  // namespace kivo::window_test
