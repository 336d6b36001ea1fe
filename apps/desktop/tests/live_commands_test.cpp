// Which commands are live, the distributions of the state snapshot through the stand-in wsl.exe,
// and the memory gauge.
#include <gtest/gtest.h>

#include <set>

#include "desktop_fixture.hpp"
#include "kivo_test/scoped_env.hpp"
#include "kivo_test/wsl_standin_fixture.hpp"
#include "table/command_table.hpp"

namespace kivo::desktop {
namespace {

using test::DesktopFixture;

// Arguments every reader of the table accepts, built from the command's own keys.
Json valid_args(const CommandEntry& entry) {
  Json args = Json::object();
  for (const ArgSpec& arg : entry.args) {
    switch (arg.kind) {
      case ArgKind::string: args[std::string(arg.key)] = "x"; break;
      case ArgKind::boolean: args[std::string(arg.key)] = false; break;
      case ArgKind::u16:
      case ArgKind::u64: args[std::string(arg.key)] = 1u; break;
      case ArgKind::agent: args[std::string(arg.key)] = core::to_json(core::Task{})["agent"]; break;
      case ArgKind::channel: args[std::string(arg.key)] = Json{{"__channel", 1u}}; break;
      case ArgKind::object: args[std::string(arg.key)] = Json::object(); break;
      case ArgKind::optional_string:
      case ArgKind::optional_boolean: break;
    }
  }
  return args;
}

// Every command whose body has not landed reads its arguments (well-formed ones pass every
// reader) and then answers that it is not available yet, on whatever thread it runs.
TEST(LiveCommands, EveryNameWithoutABodyReadsItsArgumentsThenIsNotAvailableYet) {
  DesktopFixture f;
  for (const CommandEntry& entry : command_table().entries()) {
    if (entry.has_body()) continue;
    auto got = f.call(std::string(entry.name), valid_args(entry));
    ASSERT_FALSE(got.ok()) << entry.name;
    EXPECT_EQ(got.error(), std::string(entry.name) + " is not available yet");
  }
}

std::vector<std::string> snapshot_distros(DesktopFixture& f) {
  auto got = f.call("get_state");
  EXPECT_TRUE(got.ok()) << (got ? "" : got.error());
  return got.ok() ? (*got)["distros"].get<std::vector<std::string>>() : std::vector<std::string>{};
}

TEST(GetStateDistros, ListsTheStandInsDistributionsWithoutDockerDesktopOnes) {
  kivo::test::WslStandin wsl;
  for (const char* name : {"Ubuntu-22.04", "docker-desktop", "Debian", "docker-desktop-data"})
    wsl.add_distro(name);
  wsl.stop("Debian");  // a stopped distribution is still installed
  DesktopFixture f;
  EXPECT_EQ(snapshot_distros(f), (std::vector<std::string>{"Debian", "Ubuntu-22.04"}));
}

TEST(GetStateDistros, AFailedListingOrNoWslExeGivesAnEmptyListAndTheCallSucceeds) {
  {
    kivo::test::WslStandin wsl;  // on PATH, but no distribution: the listing fails
    DesktopFixture f;
    EXPECT_TRUE(snapshot_distros(f).empty());
  }
  kivo::test::TempDir empty("no-wsl");
  kivo::test::ScopedEnv path("PATH", empty.path().string());
  DesktopFixture f;
  EXPECT_TRUE(snapshot_distros(f).empty());
}

TEST(MemoryGauge, AnswersThisProcesssMemoryInWholeMebibytes) {
  DesktopFixture f;
  auto got = f.call("memory_mb");
  ASSERT_TRUE(got.ok()) << got.error();
  ASSERT_TRUE(got->is_number_unsigned()) << got->dump();
  // This test process alone holds well over a mebibyte of its own memory.
  EXPECT_GE(got->get<std::uint64_t>(), 1u);
}

}  // namespace
}  // namespace kivo::desktop
