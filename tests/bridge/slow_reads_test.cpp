// A real `kivo --serve` with many slow git reads in flight: git is a stand-in that sleeps, and
// the state snapshot must still answer at once, because a read holds a thread of the blocking
// pool and never a command worker.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "kivo/core/board/state_json.hpp"
#include "kivo_test/kivo_process.hpp"
#include "kivo_test/temp_dir.hpp"

namespace kivo::bridge_test {
namespace {

using Json = nlohmann::ordered_json;
using kivo::test::read_file;
using kivo::test::TempDir;
using kivo::test::write_file;
namespace fs = std::filesystem;

// More slow reads than the runtime has command workers, half the blocking pool's cap (64).
constexpr int slow_reads = 32;

// A `git` that notes each start in `starts` and answers one branch after `seconds`.
void write_slow_git(const fs::path& bin, const fs::path& starts, int seconds) {
  fs::create_directories(bin);
  write_file(bin / "git", "#!/bin/sh\necho \"$*\" >> '" + starts.string() + "'\nsleep " +
                              std::to_string(seconds) + "\necho main\n");
  fs::permissions(bin / "git", fs::perms::owner_all);
}

std::size_t lines_of(const fs::path& file) {
  if (!fs::exists(file)) return 0;
  const std::string text = read_file(file);
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

TEST(SlowReads, GetStateAnswersWithin50MsWhileThirtyTwoGitReadsSleep) {
  TempDir root("slow-reads");
  const fs::path bin = root / "bin";
  const fs::path starts = root / "git-starts";
  write_slow_git(bin, starts, 6);
  fs::create_directories(root / "repo");
  fs::create_directories(root / "scratch");
  fs::create_directories(root / "home");
  fs::create_directories(root / "runtime");
  fs::permissions(root / "runtime", fs::perms::owner_all);
  core::AppState state;
  core::Project project;
  project.id = "p1";
  project.name = "app";
  project.location = core::Location::local((root / "repo").string());
  project.base_branch = "main";
  state.projects = {project};
  write_file(root / "data" / "state.json", core::write_app_state(state));

  const char* path = std::getenv("PATH");
  KivoProcess kivo(KIVO_EXE, root / "scratch",
                   {{"KIVO_DATA_DIR", (root / "data").string()},
                    {"HOME", (root / "home").string()},
                    {"XDG_RUNTIME_DIR", (root / "runtime").string()},
                    {"XDG_DATA_HOME", (root / "xdg-data").string()},
                    {"DISPLAY", std::nullopt},
                    {"WAYLAND_DISPLAY", std::nullopt},
                    {"PATH", bin.string() + ":" + (path ? path : "/usr/bin:/bin")}});
  kivo.start();
  ASSERT_TRUE(kivo.wait_for_address()) << kivo.err();
  const std::size_t before = lines_of(starts);

  std::vector<HttpReply> replies(slow_reads);
  std::vector<std::thread> reads;
  for (int i = 0; i < slow_reads; ++i)
    reads.emplace_back(
        [&, i] { replies[i] = kivo.call("list_branches", R"({"projectId":"p1"})"); });
  // Every read has started its git before the snapshot is asked for.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (lines_of(starts) < before + slow_reads && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_GE(lines_of(starts), before + slow_reads) << "the reads did not all start their git";

  const auto asked = std::chrono::steady_clock::now();
  const HttpReply snapshot = kivo.call("get_state");
  const auto took = std::chrono::steady_clock::now() - asked;
  EXPECT_EQ(snapshot.status, 200) << snapshot.body;
  EXPECT_EQ(Json::parse(snapshot.body)["projects"][0]["id"], "p1");
  EXPECT_LT(took, std::chrono::milliseconds(50))
      << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";

  for (auto& t : reads) t.join();
  for (const auto& r : replies) {
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.body, R"(["main"])");
  }
  EXPECT_EQ(kivo.stop(), 0) << kivo.err();
}

}  // namespace
}  // namespace kivo::bridge_test
