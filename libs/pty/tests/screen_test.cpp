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

// Output is read in pieces that may cut a character in two: it shows whole, wherever the cut.
TEST(Screen, ACharacterSplitBetweenReadsShowsWhole) {
  const std::string text = "ab\xe6\x97\xa5\xf0\x9f\x98\x80z";  // ab, 日, 😀, z
  for (std::size_t cut = 1; cut < text.size(); ++cut) {
    Screen fed(5, 20), queued(5, 20);
    fed.feed(text.substr(0, cut));
    fed.feed(text.substr(cut));
    queued.queue(text.substr(0, cut));
    queued.queue(text.substr(cut));
    EXPECT_EQ(fed.text(), "ab日😀z") << "cut after " << cut;
    EXPECT_EQ(queued.text(), "ab日😀z") << "cut after " << cut;
  }
  Screen screen(5, 20);
  screen.feed("ab\xe6\x97");
  EXPECT_EQ(screen.text(), "ab");  // the rest of the character has not come yet
}

// Output that would make libvterm loop for ever or write outside its buffers.
TEST(Screen, SequencesThatWouldHangOrBreakTheEmulator) {
  {
    SCOPED_TRACE("REP with nothing printed yet, or after a combining mark alone");
    Screen screen(5, 20);
    screen.feed("\x1b[5b");
    screen.feed("\x1b#8\x1b[b");  // the screen filled with E repeats nothing either
    screen.feed("\x1b[2J\x1b[Hx\x1b[2;1H\xcc\x81\x1b[5b");
    screen.feed("\x1b[3;1Hy\x1b[3b");
    EXPECT_EQ(screen.text(), "x\n\xcc\x81\nyyyy");
  }
  {
    SCOPED_TRACE("a scroll region whose top is below the bottom after a resize");
    Screen screen(27, 80);
    screen.feed("\x1b[11r\x1b[11;1Hregion");
    screen.resize(5, 31);
    screen.feed("\x1b[S");
    for (int i = 0; i < 8; ++i) screen.feed("\r\nline " + std::to_string(i));
    EXPECT_EQ(screen.text().substr(screen.text().rfind('\n') + 1), "line 7");
  }
  {
    SCOPED_TRACE("a cursor restored where a smaller screen has no cell");
    Screen screen(30, 66);
    screen.feed(
        "\x1b[20;5H\x1b[4h\x1b"
        "7");
    screen.resize(10, 20);
    screen.feed(
        "\x1b"
        "8z\x1b#6");
    EXPECT_EQ(screen.text(), "\n\n\n\n\n\n\n\n\n    z");
    screen.feed(
        "\x1b[9;15H\x1b"
        "7");
    screen.resize(4, 8);
    screen.feed(
        "\x1b"
        "8w");
    EXPECT_EQ(screen.text().substr(screen.text().rfind('\n') + 1).back(), 'w');
  }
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

// A resize that comes while the output is cut inside a sequence leaves the sequence whole.
TEST(Screen, AResizeInsideASequenceLeavesItWhole) {
  Screen screen(24, 80);
  screen.feed("a\x1b[3");
  screen.resize(10, 40);
  screen.feed("1mred\x1b]0;ti");
  screen.resize(12, 40);
  screen.feed("tle\x07 b");
  EXPECT_EQ(screen.text(), "ared b");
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
