// Black-box tests of the real `kivo --serve` at exit: with a WSL read or a port scan in flight
// that never answers, SIGTERM ends the process within two seconds and leaves no process of its
// own behind.
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "kivo/core/board/state_store.hpp"
#include "kivo_test/git_fixture.hpp"
#include "kivo_test/kivo_process.hpp"
#include "kivo_test/live_children.hpp"
#include "kivo_test/scoped_env.hpp"
#include "kivo_test/temp_dir.hpp"
#include "kivo_test/wsl_standin_fixture.hpp"

namespace kivo::bridge_test {
namespace {

namespace fs = std::filesystem;
using kivo::test::live_children;
using kivo::test::write_file;

void executable(const fs::path& path, const std::string& script) {
  write_file(path, script);
  fs::permissions(path, fs::perms::owner_all);
}

// A kivo --serve whose data, scratch and runtime folders lie under `root`, its state.json holding
// `state`; answers once it printed its address (null when it could not start).
std::unique_ptr<KivoProcess> serve_on(const fs::path& root, const core::AppState& state) {
  const fs::path data = root / "data", scratch = root / "scratch", runtime = root / "runtime";
  for (const auto& d : {data, scratch, runtime}) fs::create_directories(d);
  fs::permissions(runtime, fs::perms::owner_all);
  core::StateFile file(data / "state.json");
  if (!core::save_state(file, state)) return nullptr;
  auto kivo = std::make_unique<KivoProcess>(
      KIVO_EXE, scratch,
      std::map<std::string, std::optional<std::string>>{{"KIVO_DATA_DIR", data.string()},
                                                        {"XDG_RUNTIME_DIR", runtime.string()},
                                                        {"DISPLAY", std::nullopt},
                                                        {"WAYLAND_DISPLAY", std::nullopt}});
  kivo->start();
  if (!kivo->wait_for_address()) {
    ADD_FAILURE() << kivo->err();
    return nullptr;
  }
  return kivo;
}

// Once `reached` exists (the call in flight hangs), SIGTERM (SIGKILL only after ten seconds):
// a clean exit within two seconds, answering 0, with no process of kivo's left alive.
void expect_exit_while_in_flight(KivoProcess& kivo, std::thread& in_flight,
                                 const fs::path& reached) {
  for (int i = 0; i < 3000 && !fs::exists(reached); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(fs::exists(reached)) << kivo.err();
  const auto before = std::chrono::steady_clock::now();
  const int status = kivo.stop(SIGTERM);
  const auto took = std::chrono::steady_clock::now() - before;
  in_flight.join();  // its connection closes when kivo goes
  EXPECT_EQ(status, 0) << kivo.err();
  EXPECT_LT(took, std::chrono::seconds(2))
      << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";

  // A killed process may take a moment to be reaped by the kernel; none may stay alive.
  std::vector<std::string> left = live_children();
  for (int i = 0; i < 50 && !left.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    left = live_children();
  }
  EXPECT_TRUE(left.empty()) << testing::PrintToString(left);
}

struct Case {
  const char* what;
  // true: the helper itself never says hello, ignores SIGTERM and never reads its input;
  // false: the real helper runs a git that ignores SIGTERM and never ends.
  bool helper_hangs;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.what; }

class KivoExit : public ::testing::TestWithParam<Case> {};

TEST_P(KivoExit, SigtermWithAWslReadInFlightEndsWithinTwoSecondsAndLeavesNoProcess) {
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  test::GitSandbox sb;
  test::WslDistro distro(sb, "Ubuntu", test::WslStandin::standin_dir());
  const fs::path repo = sb.repo("project", /*with_origin=*/false);
  const fs::path hang = sb.root() / "hang";        // while it exists, the stand-ins hang
  const fs::path reached = sb.root() / "reached";  // written once the hang is reached

  // Both stand-ins ignore SIGTERM, and so does the sleep they become.
  const std::string hang_script =
      "touch '" + reached.string() + "'; trap '' TERM HUP INT; exec sleep 600";
  const fs::path distro_bin = distro.home().parent_path() / "bin";
  executable(distro_bin / "git", "#!/bin/sh\n[ -e '" + hang.string() + "' ] && { " + hang_script +
                                     "; }\nexec /usr/bin/git \"$@\"\n");
  const fs::path wrapper = sb.root() / "wrapper";
  executable(wrapper / "wsl.exe",
             "#!/bin/sh\nfor a in \"$@\"; do\n  [ \"$a\" = --serve ] && [ -e '" +
                 (sb.root() / "hang-helper").string() + "' ] && { " + hang_script +
                 "; }\ndone\nexec '" + test::WslStandin::standin_dir() + "/wsl.exe' \"$@\"\n");
  test::ScopedEnv path("PATH", wrapper.string() + ":" + std::getenv("PATH"));

  test::TempDir root("exit");
  core::AppState state;
  core::Project project;
  project.id = "p1";
  project.name = "project";
  project.location = core::Location::wsl("Ubuntu", repo.string());
  project.git = true;
  project.base_branch = "main";
  state.projects = {project};
  auto kivo = serve_on(root.path(), state);
  ASSERT_TRUE(kivo);
  // A first read starts the real helper (in the second case it is the one that hangs).
  if (GetParam().helper_hangs) {
    write_file(sb.root() / "hang-helper", "");
  } else {
    ASSERT_EQ(kivo->call("list_branches", R"({"projectId":"p1"})").status, 200) << kivo->err();
  }
  write_file(hang, "");
  std::thread reader([&] { (void)kivo->call("list_branches", R"({"projectId":"p1"})"); });
  expect_exit_while_in_flight(*kivo, reader, reached);
}

TEST(KivoExitPortScan, SigtermWhileAPortScanWaitsOnAHungDistributionEndsWithinTwoSeconds) {
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  test::WslStandin wsl;  // first on PATH, for kivo too
  wsl.add_distro("Ubuntu");
  test::TempDir root("exit-scan");
  const fs::path reached = root / "reached";
  wsl.add_tool(
      "Ubuntu", "ss",
      "#!/bin/sh\ntouch '" + reached.string() + "'; trap '' TERM HUP INT; exec sleep 600\n");
  core::AppState state;
  core::Project project;
  project.id = "p1";
  project.name = "project";
  project.location = core::Location::wsl("Ubuntu", "/src/project");
  state.projects = {project};
  auto kivo = serve_on(root.path(), state);
  ASSERT_TRUE(kivo);
  std::thread scan([&] { (void)kivo->call("listening_ports"); });
  expect_exit_while_in_flight(*kivo, scan, reached);
}

TEST(KivoExitLocal, SigtermWithThirtyTwoSlowLocalGitReadsEndsWithinTwoSecondsAndLeavesNoProcess) {
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  test::GitSandbox sb;
  const fs::path repo = sb.repo("project", /*with_origin=*/false);
  const fs::path hang = sb.root() / "hang";    // while it exists, git hangs
  const fs::path began = sb.root() / "began";  // one line per git that hangs
  const fs::path wrapper = sb.root() / "wrapper";
  // A git that ignores SIGTERM and lasts 40 seconds, as a slow disk or a huge repository can.
  executable(wrapper / "git", "#!/bin/sh\nif [ -e '" + hang.string() + "' ]; then echo >> '" +
                                  began.string() +
                                  "'; trap '' TERM HUP INT; exec sleep 40; fi\nexec /usr/bin/git "
                                  "\"$@\"\n");
  test::ScopedEnv path("PATH", wrapper.string() + ":" + std::getenv("PATH"));

  test::TempDir root("exit-local");
  core::AppState state;
  core::Project project;
  project.id = "p1";
  project.name = "project";
  project.location = core::Location::local(repo.string());
  project.git = true;
  project.base_branch = "main";
  state.projects = {project};
  auto kivo = serve_on(root.path(), state);
  ASSERT_TRUE(kivo);
  write_file(hang, "");
  // Every read is sent before the signal: one still connecting when kivo is gone would be
  // refused, and the test would stop fewer reads than it says.
  std::atomic<int> sent{0};
  std::thread reads([&] {
    std::vector<std::thread> readers;
    for (int i = 0; i < 32; ++i)
      readers.emplace_back(
          [&] { (void)kivo->call("list_branches", R"({"projectId":"p1"})", [&] { ++sent; }); });
    for (auto& r : readers) r.join();
  });
  for (int i = 0; i < 3000 && sent < 32; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(sent, 32);
  expect_exit_while_in_flight(*kivo, reads, began);
}

INSTANTIATE_TEST_SUITE_P(InFlight, KivoExit,
                         ::testing::Values(Case{"git hangs under the helper", false},
                                           Case{"the helper hangs", true}),
                         [](const auto& info) {
                           return info.param.helper_hangs ? std::string("HelperHangs")
                                                          : std::string("GitHangs");
                         });

}  // namespace
}  // namespace kivo::bridge_test
