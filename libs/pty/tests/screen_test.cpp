// The screen model: the text of the screen shown for plain output, the alternate screen, wide
// and combined characters, wrapped rows, trailing empty lines, and resizing.
#include "kivo/pty/screen.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kivo::pty {
namespace {

TEST(Screen, TextOfTheScreenShown) {
  struct Case {
    const char* name;
    std::uint16_t rows, cols;
    std::string fed;
    std::string text;
  };
  const Case cases[] = {
      {"plain lines", 24, 80, "hello\r\nworld", "hello\nworld"},
      {"trailing empty lines", 24, 80, "a\r\n\r\n\r\nb\r\n\r\n\r\n", "a\n\n\nb"},
      {"empty screen", 24, 80, "", ""},
      {"blank cells before text", 5, 20, "\x1b[2;5Hx", "\n    x"},
      {"trailing blanks", 5, 20, "ab   \r\n", "ab"},
      {"colours do not show", 5, 20, "\x1b[31mred\x1b[0m plain", "red plain"},
      {"cleared screen", 5, 20, "old\x1b[2J\x1b[Hnew", "new"},
      {"alternate screen", 5, 20, "main\x1b[?1049h\x1b[Halt", "alt"},
      {"back from the alternate screen", 5, 20, "main\x1b[?1049h\x1b[Halt\x1b[?1049l", "main"},
      {"wrapped row joined", 5, 10, "abcdefghijklm", "abcdefghijklm"},
      {"a full row that ended is a line of its own", 5, 10, "abcdefghij\r\nk", "abcdefghij\nk"},
      {"wide characters once", 5, 20, "日本語 ok", "日本語 ok"},
      {"combining mark kept", 5, 20, "e\xcc\x81t\xc3\xa9", "e\xcc\x81t\xc3\xa9"},
      {"scrolled off without scrollback", 3, 20, "1\r\n2\r\n3\r\n4\r\n5", "3\n4\n5"},
      {"window title is not text", 5, 20, "\x1b]0;title\x07prompt$ ", "prompt$"},
      {"query answers dropped", 5, 20, "\x1b[c\x1b[6nx", "x"},
  };
  for (const auto& c : cases) {
    Screen screen(c.rows, c.cols);
    screen.feed(c.fed);
    EXPECT_EQ(screen.text(), c.text) << c.name;
  }
}

// Only rows the terminal wrapped are joined: a line that ends exactly at the last column stays a
// line of its own, whatever follows it.
TEST(Screen, OnlyRowsTheTerminalWrappedAreJoined) {
  struct Case {
    const char* name;
    std::uint16_t rows, cols;
    std::vector<std::string> feeds;
    std::string text;
  };
  const Case cases[] = {
      {"a line as wide as the terminal, then another",
       5,
       10,
       {"0123456789\r\nnext"},
       "0123456789\nnext"},
      {"the same line ended by a line feed alone",
       5,
       10,
       {"0123456789\n\rnext"},
       "0123456789\nnext"},
      {"the cursor sent to the next row", 5, 10, {"0123456789\x1b[2;1Hnext"}, "0123456789\nnext"},
      {"a wrap split across feeds", 5, 10, {"01234", "56789", "ab"}, "0123456789ab"},
      {"a line over three rows", 5, 4, {"abcdefghij\r\nz"}, "abcdefghij\nz"},
      {"blanks at the end of a wrapped row are kept", 5, 5, {"ab  ", " cd"}, "ab   cd"},
      {"a wrap at the bottom row scrolls and still joins", 2, 5, {"x\r\nabcdefg"}, "abcdefg"},
      {"the join moves up with the rows", 3, 5, {"x\r\nabcdefg\r\n1"}, "abcdefg\n1"},
      {"a joined row scrolled off leaves its rest a line", 3, 5, {"abcdefg\r\n1\r\n2"}, "fg\n1\n2"},
      {"a wide character that does not fit wraps", 5, 5, {"abcd日x"}, "abcd日x"},
      {"a row written again from its start is a line",
       5,
       5,
       {"abcdefg\x1b[2;1Hxy\x1b[K"},
       "abcde\nxy"},
      {"a cleared screen forgets the wrap", 5, 5, {"abcdefg\x1b[2J\x1b[H12345\r\n6"}, "12345\n6"},
      {"lines inserted above move the join", 5, 5, {"abcdefg\x1b[H\x1b[2L"}, "\n\nabcdefg"},
  };
  for (const auto& c : cases) {
    Screen screen(c.rows, c.cols);
    for (const auto& f : c.feeds) screen.feed(f);
    EXPECT_EQ(screen.text(), c.text) << c.name;
  }
}

TEST(Screen, AnEscapeSequenceSplitAcrossFeedsIsOneSequence) {
  Screen screen(5, 20);
  screen.feed("a\x1b[");
  screen.feed("31mb\x1b]0;ti");
  screen.feed(
      "tle\x07"
      "c");
  EXPECT_EQ(screen.text(), "abc");
}

TEST(Screen, ResizingKeepsTheTextAndRaisesSizesToTwo) {
  Screen screen(24, 80);
  screen.feed("first\r\nsecond line");
  screen.resize(10, 40);
  EXPECT_EQ(screen.rows(), 10);
  EXPECT_EQ(screen.cols(), 40);
  EXPECT_EQ(screen.text(), "first\nsecond line");
  screen.feed("\r\nthird");
  EXPECT_EQ(screen.text(), "first\nsecond line\nthird");

  // Narrower than a line: the row keeps what fits.
  screen.resize(10, 6);
  EXPECT_EQ(screen.text().substr(0, 6), "first\n");

  screen.resize(0, 1);
  EXPECT_EQ(screen.rows(), 2);
  EXPECT_EQ(screen.cols(), 2);
  Screen tiny(0, 0);
  EXPECT_EQ(tiny.rows(), 2);
  EXPECT_EQ(tiny.cols(), 2);
}

TEST(Screen, TheAlternateScreenIsResizedToo) {
  Screen screen(24, 80);
  screen.feed("main text\x1b[?1049h\x1b[H");
  screen.resize(4, 10);
  screen.feed("0123456789ab");
  EXPECT_EQ(screen.text(), "0123456789ab");
  screen.feed("\x1b[?1049l");
  EXPECT_EQ(screen.text(), "main text");
}

}  // namespace
}  // namespace kivo::pty
