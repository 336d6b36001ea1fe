// Start-up: the configuration's constants and its large-stack thread, the data folder, setup's
// steps and the typed registry.
#include <gtest/gtest.h>
#include <pthread.h>

#include "app/config.hpp"
#include "app/setup.hpp"
#include "desktop_fixture.hpp"
#include "kivo/core/board/state_json.hpp"
#include "kivo_test/scoped_env.hpp"
#include "kivo_test/temp_dir.hpp"
#include "terminal_fixture.hpp"

namespace kivo::desktop {
namespace {

using kivo::test::read_file;
using kivo::test::ScopedEnv;
using kivo::test::TempDir;
using kivo::test::write_file;

TEST(Configuration, RunsOnAThreadWithAnEightMebibyteStack) {
  // Written by the body on the new thread and read here after run_on_stack returns, so the call
  // must not return before the body has ended.
  std::size_t seen = 0;
  auto ran = run_on_stack(config_stack_size, [&] {
    pthread_attr_t attr;
    // A failed assertion in the lambda leaves the lambda, not the test. `seen` then stays 0 and
    // the size check at the end fails as well.
    ASSERT_EQ(pthread_getattr_np(pthread_self(), &attr), 0);
    pthread_attr_getstacksize(&attr, &seen);
    pthread_attr_destroy(&attr);
  });
  ASSERT_TRUE(ran.ok());
  EXPECT_EQ(config_stack_size, 8388608u);
  // At least, not equal: the thread library may give or report more stack than was asked for.
  EXPECT_GE(seen, config_stack_size);
}

TEST(Configuration, AThreadThatCannotBeCreatedIsReportedWithItsText) {
  bool ran_body = false;
  // 1 << 50 bytes is 1 PiB, eight times the 128 TiB that a usual x86-64 process can address, so
  // the stack cannot be mapped and thread creation fails.
  auto ran = run_on_stack(std::size_t{1} << 50, [&] { ran_body = true; });
  ASSERT_FALSE(ran.ok());
  // The text is fixed: it says 8MiB although this call asked for 1 PiB.
  EXPECT_EQ(ran.error(), "unable to create thread with 8MiB stack");
  EXPECT_FALSE(ran_body);
}

TEST(Configuration, HoldsTheIdentityWindowAndUpdaterConstants) {
  const AppConfig c = generated_context({}, {});
  EXPECT_EQ(c.identifier, "dev.kivo.desktop");
  EXPECT_EQ(c.product_name, "Kivo");
  EXPECT_EQ(c.version, "0.8.6");
  EXPECT_EQ(c.window.label, "main");
  EXPECT_EQ(c.window.width, 1440);
  EXPECT_EQ(c.window.height, 900);
  EXPECT_EQ(c.window.min_width, 960);
  EXPECT_EQ(c.window.min_height, 600);
  EXPECT_FALSE(c.window.max_width);
  EXPECT_FALSE(c.window.decorations);
  EXPECT_TRUE(c.window.center);
  EXPECT_TRUE(c.window.drag_drop_enabled);
  EXPECT_FALSE(c.window.incognito);
  EXPECT_EQ(c.window.background_color, (Rgba{14, 16, 19, 255}));
  ASSERT_EQ(c.updater.endpoints.size(), 1u);
  // The start and the end of the address are checked and the host between them is not, so a change
  // of host does not break this test.
  EXPECT_TRUE(c.updater.endpoints[0].starts_with("https://"));
  EXPECT_TRUE(c.updater.endpoints[0].ends_with("/updates/latest.json"));
  EXPECT_EQ(c.updater.pubkey.size(), 152u);
  EXPECT_EQ(c.package.package_name, "kivo-desktop");
}

#ifdef KIVO_TEST_UPDATER
TEST(Configuration, ATestBuildTakesTheUpdateEndpointAndKeyFromTheEnvironmentWhenSet) {
  // Taken before the overrides below are set, as the value that the empty and unset cases must
  // fall back to.
  const AppConfig compiled = generated_context({}, {});
  {
    ScopedEnv endpoint("KIVO_TEST_UPDATE_ENDPOINT", "http://127.0.0.1:9/updates/latest.json");
    ScopedEnv key("KIVO_TEST_UPDATE_PUBKEY", "dGVzdA==");
    const AppConfig c = generated_context({}, {});
    EXPECT_EQ(c.updater.endpoints,
              std::vector<std::string>{"http://127.0.0.1:9/updates/latest.json"});
    EXPECT_EQ(c.updater.pubkey, "dGVzdA==");
  }
  {
    // Two ways of giving no override: the endpoint variable is set but empty, the key variable is
    // absent. Both must yield the compiled value.
    ScopedEnv endpoint("KIVO_TEST_UPDATE_ENDPOINT", "");
    ScopedEnv key("KIVO_TEST_UPDATE_PUBKEY", std::nullopt);
    const AppConfig c = generated_context({}, {});
    EXPECT_EQ(c.updater.endpoints, compiled.updater.endpoints);
    EXPECT_EQ(c.updater.pubkey, compiled.updater.pubkey);
  }
}
#endif

TEST(DataFolder, OverrideOnlyWhenSetAndNotEmptyElseTheXdgFolder) {
  {
    ScopedEnv unset("KIVO_DATA_DIR", std::nullopt);
    EXPECT_EQ(data_dir_override(), std::nullopt);
  }
  {
    ScopedEnv empty("KIVO_DATA_DIR", "");
    EXPECT_EQ(data_dir_override(), std::nullopt);
  }
  {
    // The override is taken as it stands: a relative path with a space is neither refused nor made
    // absolute.
    ScopedEnv odd("KIVO_DATA_DIR", "relative dir/x");
    EXPECT_EQ(data_dir_override(), std::filesystem::path("relative dir/x"));
  }
  {
    ScopedEnv xdg("XDG_DATA_HOME", "/xdg/data");
    EXPECT_EQ(*default_data_dir(), std::filesystem::path("/xdg/data/dev.kivo.desktop"));
  }
  {
    // The XDG rules tell programs to ignore a relative XDG_DATA_HOME, so the folder comes from
    // HOME with .local/share added, and the identifier is appended as before.
    ScopedEnv xdg("XDG_DATA_HOME", "not/absolute");
    ScopedEnv home("HOME", "/home/someone");
    EXPECT_EQ(*default_data_dir(),
              std::filesystem::path("/home/someone/.local/share/dev.kivo.desktop"));
  }
}

TEST(Registry, TheFirstRegistrationOfATypeWins) {
  StateRegistry r;
  EXPECT_EQ(r.get<DataDir>(), nullptr);
  EXPECT_TRUE(r.manage(std::make_shared<DataDir>(DataDir{"/first"})));
  // A second object of the same type is refused with false and the stored one is kept, so pointers
  // handed out earlier still refer to the current object.
  EXPECT_FALSE(r.manage(std::make_shared<DataDir>(DataDir{"/second"})));
  EXPECT_EQ(r.get<DataDir>()->path, "/first");
}

TEST(Setup, DeletesStaleFilesRegistersInOrderAndSavesRepairs) {
  TempDir dir("setup");
  for (const char* f : {"processes.log", "processes.old.log", "running", "last-close.txt"})
    write_file(dir / f, "old");
  // Stands for the user's own files: setup may delete the four names above but must not empty the
  // folder.
  write_file(dir / "keep.txt", "mine");
  // A project whose board lost its columns is repaired at load and saved.
  core::AppState s;
  core::Project p;
  p.id = "p";
  p.name = "p";
  p.location = core::Location::local("/p");
  // A board without columns is what the load has to repair; the default columns are expected in
  // the saved file further down.
  p.board.columns.clear();
  s.projects = {p};
  s.settings.claude_usage = false;
  write_file(dir / "state.json", core::write_app_state(s));

  auto handle = std::make_shared<test::RecordingHandle>();
  ASSERT_TRUE(setup_app(dir.path(), handle).ok());
  for (const char* f : {"processes.log", "processes.old.log", "running", "last-close.txt"})
    EXPECT_FALSE(std::filesystem::exists(dir / f)) << f;
  EXPECT_TRUE(std::filesystem::exists(dir / "keep.txt"));
  EXPECT_EQ(handle->states().get<DataDir>()->path, dir.path());
  auto app = handle->states().get<App>();
  ASSERT_NE(app, nullptr);
  EXPECT_EQ(app->state_path, dir / "state.json");
  ASSERT_NE(handle->states().get<PendingUpdate>(), nullptr);
  // The PendingUpdate entry is registered from the start and holds no update yet, so code that
  // looks it up tells "none" by the member, not by a null entry.
  EXPECT_FALSE(handle->states().get<PendingUpdate>()->update);
  EXPECT_FALSE(app->english.load());
  auto saved = core::read_app_state(read_file(dir / "state.json"));
  ASSERT_TRUE(saved.ok());
  EXPECT_EQ(saved->projects[0].board.columns, core::default_columns());
  // The repair must be the same in memory and on disk, otherwise the next start would load
  // something else than this run showed.
  EXPECT_EQ(app->board.snapshot(), *saved);
}

TEST(Setup, AMissingDataFolderStartsEmptyAndIsNotCreated) {
  TempDir dir("setup");
  // A path inside the temporary folder that nobody has created; setup must succeed without making
  // it.
  const auto missing = dir / "later";
  auto handle = std::make_shared<test::RecordingHandle>();
  ASSERT_TRUE(setup_app(missing, handle).ok());
  EXPECT_FALSE(std::filesystem::exists(missing));
  EXPECT_EQ(handle->states().get<App>()->board.snapshot(), core::AppState{});
}

TEST(Lifecycle, APageLoadAndTheExitEventKillEveryTerminalOnceAppIsRegistered) {
  auto handle = std::make_shared<test::RecordingHandle>();
  // With an empty registry both handlers find no App and must return without touching a terminal.
  on_page_load(*handle);  // no App yet: nothing to do
  on_exit_event(*handle);
  test::TerminalFixture f;
  // The sleep outlasts the test, so an exit event within the wait can come only from the kill.
  // With `exec` the sleep replaces the shell and is itself the terminal's program.
  ASSERT_TRUE(f.start("a", test::sh("exec sleep 30")).status.ok());
  ASSERT_TRUE(f.start("b", test::sh("exec sleep 30")).status.ok());
  on_page_load(f.handle());
  // A program ended by a signal is reported as 128 plus the signal's number, here 128 + 9 = 137.
  EXPECT_TRUE(f.wait_event("pty-exit", test::exit_event("a", 128 + SIGKILL)));
  EXPECT_TRUE(f.wait_event("pty-exit", test::exit_event("b", 128 + SIGKILL)));

  ASSERT_TRUE(f.start("c", test::sh("exec sleep 30")).status.ok());
  // The pid is copied under the sessions' lock and before the exit event, because the session is
  // no longer registered afterwards.
  const pid_t c = [&] {
    std::lock_guard lock(f.app().sessions->mutex);
    return pty::find_session(*f.app().sessions, "c")->pid();
  }();
  // No waiting after this call, unlike the page load above: the count is read at once and must be
  // 3, two ends from the page load and one from here.
  on_exit_event(f.handle());
  // The exit event returns once the program was reaped and its end sent.
  EXPECT_EQ(f.events("pty-exit").size(), 3u);
  EXPECT_FALSE(f.registered("c"));
  // Signal 0 delivers nothing and only tests whether the pid exists. A killed but unreaped child
  // would still be found, so the failure shows that it was waited for.
  EXPECT_NE(::kill(c, 0), 0) << "reaped";
}

}  // namespace
}  // namespace kivo::desktop
