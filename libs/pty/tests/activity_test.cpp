// The activity rules: bells in and out of escape strings, across chunks, and the shell's echo of
// what the user just typed.
#include "kivo/pty/activity.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace kivo::pty {
namespace {

using namespace std::chrono_literals;

TEST(BellScanner, CountsABellOnlyOutsideEscapeStrings) {
  struct Case {
    const char* name;
    std::string bytes;
    bool bell;
    std::uint8_t state;
  };
  const Case cases[] = {
      {"a lone bell", "\x07", true, bell_scan_ground},
      {"plain text", "hello", false, bell_scan_ground},
      {"a window title ended by BEL", "\x1b]0;title\x07", false, bell_scan_ground},
      {"a title ended by ESC \\ and then a bell", "\x1b]0;t\x1b\\\x07", true, bell_scan_ground},
      {"every string introducer", "\x1bPa\x07\x1bXb\x07\x1b^c\x07\x1b_d\x07", false,
       bell_scan_ground},
      {"CSI is no string", "\x1b[31m\x07", true, bell_scan_ground},
      {"CAN and SUB end a string", "\x1b]x\x18\x07\x1b]y\x1a\x07", true, bell_scan_ground},
      {"ESC ESC stays after ESC", "\x1b\x1b]t\x07", false, bell_scan_ground},
      {"ESC then another byte in a string stays in it", "\x1b]a\x1bq\x07", false, bell_scan_ground},
      {"left inside a string", "\x1b]0;half", false, bell_scan_string},
      {"left after ESC", "x\x1b", false, bell_scan_escape},
      {"left after ESC in a string", "\x1b]t\x1b", false, bell_scan_string_escape},
  };
  for (const auto& c : cases) {
    const auto scan = scan_bells(bell_scan_ground, c.bytes);
    EXPECT_EQ(scan.bell, c.bell) << c.name;
    EXPECT_EQ(scan.state, c.state) << c.name;
  }
}

TEST(BellScanner, CarriesItsStateAcrossChunksAndTakesAStrayStateAsInAString) {
  // The BEL that ends a title split over two chunks is no bell.
  auto first = scan_bells(bell_scan_ground, "\x1b]0;ti");
  EXPECT_FALSE(first.bell);
  auto second = scan_bells(first.state, "tle\x07");
  EXPECT_FALSE(second.bell);
  EXPECT_EQ(second.state, bell_scan_ground);
  EXPECT_TRUE(scan_bells(second.state, "\x07").bell);
  // ESC and "]" in separate chunks.
  EXPECT_FALSE(scan_bells(scan_bells(bell_scan_ground, "\x1b").state, "]x\x07").bell);
  EXPECT_FALSE(scan_bells(200, "\x07").bell);
  EXPECT_TRUE(scan_bells(200, "\x07\x07").bell);
}

// The scanner's rules read one byte at a time, as the oracle for the scanner, which skips over
// text in blocks.
BellScan bell_rules(std::uint8_t state, std::string_view bytes) {
  BellScan scan;
  std::uint8_t s = state > bell_scan_string_escape ? bell_scan_string : state;
  for (const char c : bytes) {
    if (s == bell_scan_ground) {
      if (c == '\x07') scan.bell = true;
      if (c == '\x1b') s = bell_scan_escape;
    } else if (s == bell_scan_escape) {
      s = std::string_view("PX]^_").find(c) != std::string_view::npos ? bell_scan_string
          : c == '\x1b'                                               ? bell_scan_escape
                                                                      : bell_scan_ground;
    } else if (s == bell_scan_string) {
      if (c == '\x07' || c == '\x18' || c == '\x1a') s = bell_scan_ground;
      if (c == '\x1b') s = bell_scan_string_escape;
    } else {
      s = c == '\\' ? bell_scan_ground : c == '\x1b' ? bell_scan_string_escape : bell_scan_string;
    }
  }
  scan.state = s;
  return scan;
}

// Long runs of text with the scanner's bytes at any place, before, inside and after whole blocks
// of text, from every state and cut anywhere: the same bells and states as byte by byte.
TEST(BellScanner, AgreesWithTheRulesByteByByteOverLongOutput) {
  const std::string specials[] = {"\x07", "\x1b", "]", "P", "\\", "\x18", "\x1a", "[", "\r\n"};
  for (unsigned seed = 0; seed < 300; ++seed) {
    std::mt19937 random(seed);
    auto pick = [&](int from, int to) {
      return std::uniform_int_distribution<int>(from, to)(random);
    };
    std::string bytes;
    for (int k = pick(1, 12); k > 0; --k) {
      bytes.append(static_cast<std::size_t>(pick(0, 100)), static_cast<char>(pick('a', 'z')));
      bytes += specials[pick(0, 8)];
    }
    bytes.append(static_cast<std::size_t>(pick(0, 70)), '.');
    const auto state = static_cast<std::uint8_t>(pick(0, 4));
    const auto whole = bell_rules(state, bytes);
    const auto scan = scan_bells(state, bytes);
    EXPECT_EQ(scan.bell, whole.bell) << "seed " << seed;
    EXPECT_EQ(scan.state, whole.state) << "seed " << seed;
    // In two chunks, the state carried across the cut.
    const auto cut = static_cast<std::size_t>(pick(0, static_cast<int>(bytes.size())));
    const auto first = scan_bells(state, std::string_view(bytes).substr(0, cut));
    const auto second = scan_bells(first.state, std::string_view(bytes).substr(cut));
    EXPECT_EQ(first.bell || second.bell, whole.bell) << "seed " << seed << " cut " << cut;
    EXPECT_EQ(second.state, whole.state) << "seed " << seed << " cut " << cut;
  }
}

TEST(AgentActivity, OutputMovesLastOutputExceptAShellsEchoOfFreshTyping) {
  const Instant t0 = std::chrono::steady_clock::now();
  struct Case {
    const char* name;
    bool is_shell;
    std::optional<std::chrono::milliseconds> typed_ago, enter_ago;
    bool counts;
  };
  const Case cases[] = {
      {"an agent's output", false, 10ms, std::nullopt, true},
      {"a shell echoing fresh typing", true, 10ms, std::nullopt, false},
      {"a shell after the echo window", true, 250ms, std::nullopt, true},
      {"a shell after an Enter", true, 10ms, 10ms, true},
      {"a shell typed again after an Enter", true, 10ms, 100ms, false},
      {"a shell nobody typed into", true, std::nullopt, std::nullopt, true},
  };
  for (const auto& c : cases) {
    AgentActivity a = fresh_activity(t0);
    a.is_shell = c.is_shell;
    const Instant now = t0 + 1s;
    if (c.typed_ago) a.last_input = now - *c.typed_ago;
    if (c.enter_ago) a.last_enter = now - *c.enter_ago;
    note_output(a, "x", now);
    EXPECT_EQ(a.last_output == now, c.counts) << c.name;
  }
}

TEST(AgentActivity, BellsOfAnAgentAreRecordedAndAShellsIgnored) {
  const Instant t0 = std::chrono::steady_clock::now();
  AgentActivity agent = fresh_activity(t0);
  note_output(agent, "\x1b]0;ti", t0);
  note_output(agent, "tle\x07", t0 + 1s);
  EXPECT_FALSE(agent.bell_pending);
  note_output(agent, "done\x07", t0 + 2s);
  EXPECT_TRUE(agent.bell_pending);
  EXPECT_EQ(agent.last_bell, t0 + 2s);

  AgentActivity shell = fresh_activity(t0);
  shell.is_shell = true;
  note_output(shell, "\x07", t0 + 1s);
  EXPECT_FALSE(shell.bell_pending);
  EXPECT_FALSE(shell.last_bell);
}

TEST(AgentActivity, UserInputSetsItsTimesAndAnEscapeSequenceIsNoUserInput) {
  const Instant t = std::chrono::steady_clock::now();
  EXPECT_TRUE(is_user_input(""));
  EXPECT_TRUE(is_user_input("ls"));
  EXPECT_FALSE(is_user_input("\x1b[A"));
  AgentActivity a = fresh_activity(t);
  EXPECT_EQ(a.last_output, t);
  EXPECT_EQ(a.status_set_at, t);
  EXPECT_FALSE(a.last_input || a.last_enter || a.last_bell || a.status_from_file);
  note_user_input(a, "ls", t + 1s);
  EXPECT_EQ(a.last_input, t + 1s);
  EXPECT_FALSE(a.last_enter);
  note_user_input(a, "\r", t + 2s);
  EXPECT_EQ(a.last_enter, t + 2s);
  note_user_input(a, "a\nb", t + 3s);
  EXPECT_EQ(a.last_enter, t + 3s);
}

}  // namespace
}  // namespace kivo::pty
