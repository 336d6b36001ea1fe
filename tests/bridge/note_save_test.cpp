// A note saved through the real `kivo --serve` while kivo is killed: the note holds its old text
// or its new text whole, never a cut one.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "kivo_test/kivo_process.hpp"
#include "kivo_test/temp_dir.hpp"

namespace kivo::bridge_test {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// Waits for the `count`-th change in the folder (a file opened, created, written or moved in),
// or until the save has answered; at most 60 s.
void wait_for_changes(int fd, int count, const std::atomic<bool>& answered) {
  alignas(inotify_event) char buf[4096];
  int seen = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (seen < count && !answered && std::chrono::steady_clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 20) <= 0) continue;
    const ssize_t n = ::read(fd, buf, sizeof buf);
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
      ++seen;
      at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
    }
  }
}

void drain(int fd) {
  char buf[4096];
  while (::read(fd, buf, sizeof buf) > 0) {
  }
}

TEST(NoteSave, KivoKilledMidSaveLeavesTheOldOrTheNewTextWhole) {
  kivo::test::TempDir sb("note-save");
  const fs::path data = sb / "data", scratch = sb / "scratch", runtime = sb / "runtime",
                 home = sb / "home", folder = sb / "project";
  for (const auto& d : {data, scratch, runtime, home, folder}) fs::create_directories(d);
  fs::permissions(runtime, fs::perms::owner_all);
  const std::map<std::string, std::optional<std::string>> env = {
      {"XDG_RUNTIME_DIR", runtime.string()},
      {"XDG_DATA_HOME", (sb / "xdg").string()},
      {"HOME", home.string()},
      {"DISPLAY", std::nullopt},
      {"WAYLAND_DISPLAY", std::nullopt},
      {"KIVO_DATA_DIR", data.string()}};
  const std::string old_text(3 << 20, 'o');
  const std::string new_text(4 << 20, 'n');
  std::string project_id;
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, folder.c_str(),
                                IN_OPEN | IN_CREATE | IN_MODIFY | IN_MOVED_TO | IN_CLOSE_WRITE),
            0);
  // Killed at the first change in the folder (the temporary file made), then later into the
  // save (opened, written, closed, moved over the note).
  for (int changes : {1, 2, 3, 4, 5}) {
    KivoProcess kivo(KIVO_EXE, scratch, env);
    kivo.start();
    ASSERT_TRUE(kivo.wait_for_address()) << kivo.err();
    if (project_id.empty()) {
      const HttpReply added =
          kivo.call("add_project", Json{{"path", folder.string()}, {"mode", "plain"}}.dump());
      ASSERT_EQ(added.status, 200) << added.body;
      project_id = Json::parse(added.body)["id"];
    }
    const Json base = {{"projectId", project_id},
                       {"taskId", nullptr},
                       {"name", "notas.md"},
                       {"expected", nullptr}};
    Json first = base;
    first["text"] = old_text;
    ASSERT_EQ(kivo.call("md_write", first.dump()).status, 200);
    drain(watch);
    Json second = base;
    second["text"] = new_text;
    const std::string body = second.dump();
    std::atomic<bool> answered = false;
    std::thread save([&] {
      try {
        (void)kivo.call("md_write", body);
      } catch (const std::exception&) {
        // The connection ends with the process.
      }
      answered = true;
    });
    wait_for_changes(watch, changes, answered);
    ::kill(kivo.pid(), SIGKILL);
    save.join();
    ASSERT_TRUE(kivo.wait_exit(std::chrono::seconds(10)));
    const std::string left = kivo::test::read_file(folder / "notas.md");
    EXPECT_TRUE(left == old_text || left == new_text)
        << "killed at change " << changes << ": " << left.size() << " bytes";
  }
  ::close(watch);
}

}  // namespace
}  // namespace kivo::bridge_test
