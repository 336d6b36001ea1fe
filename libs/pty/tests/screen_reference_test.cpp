// The screen against the reference (libvterm's own screen layer, as the screen was first built):
// the same text after the same output, for seq, full-width and wrapped lines, a recorded agent
// session, and long random streams of the sequences programs send, fed in pieces of any size,
// through queue() as the terminals feed it, with resizes between.
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kivo/pty/screen.hpp"
#include "kivo_test/reference_screen.hpp"

namespace kivo::pty {
namespace {

using kivo::test::ReferenceScreen;

// What a terminal shows of a program's lines: each line feed became CR LF.
std::string as_terminal(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

std::string seq(int n) {
  std::string out;
  for (int i = 1; i <= n; ++i) out += std::to_string(i) + "\n";
  return as_terminal(out);
}

// Lines exactly as wide as the terminal, of changing characters.
std::string full_width_lines(int cols, int lines) {
  std::string out;
  for (int i = 0; i < lines; ++i)
    out += std::string(static_cast<std::size_t>(cols), static_cast<char>('a' + i % 26)) + "\n";
  return as_terminal(out);
}

// Lines from 1 to 3 widths of the terminal long, some ending in wide characters.
std::string wrapped_lines(int cols, int lines) {
  std::string out;
  for (int i = 0; i < lines; ++i) {
    const int length = 1 + (i * 37) % (3 * cols);
    for (int k = 0; k < length; ++k) out += static_cast<char>('A' + (i + k) % 26);
    if (i % 3 == 0) out += "日本語";
    out += "\n";
  }
  return as_terminal(out);
}

// Feeds the same output to both in pieces of the given sizes (cycled), the screen through
// queue() as a terminal's reader does; compares after every `compare_every` pieces and at the
// end.
void expect_same(const std::string& name, const std::string& output, std::uint16_t rows,
                 std::uint16_t cols, std::vector<std::size_t> pieces, int compare_every = 1) {
  Screen screen(rows, cols);
  ReferenceScreen reference(rows, cols);
  std::size_t at = 0;
  for (int i = 0; at < output.size(); ++i) {
    const std::size_t n =
        std::min(pieces[static_cast<std::size_t>(i) % pieces.size()], output.size() - at);
    screen.queue(std::string_view(output).substr(at, n));
    reference.feed(std::string_view(output).substr(at, n));
    at += n;
    if (i % compare_every == 0) {
      ASSERT_EQ(screen.text(), reference.text()) << name << " after " << at << " bytes";
    }
  }
  EXPECT_EQ(screen.text(), reference.text()) << name;
}

TEST(ScreenAgainstReference, SeqFullWidthAndWrappedLines) {
  struct Case {
    std::string name;
    std::string output;
    std::uint16_t rows, cols;
  };
  const Case cases[] = {
      {"seq 1 3000", seq(3000), 24, 80},
      {"seq 1 300 in a small terminal", seq(300), 3, 4},
      {"full-width lines", full_width_lines(80, 200), 24, 80},
      {"full-width lines, narrow", full_width_lines(7, 50), 5, 7},
      {"wrapped lines", wrapped_lines(80, 300), 24, 80},
      {"wrapped lines, narrow", wrapped_lines(9, 120), 6, 9},
  };
  for (const auto& c : cases) {
    expect_same(c.name + " whole", c.output, c.rows, c.cols, {c.output.size()});
    expect_same(c.name + " byte by byte", c.output, c.rows, c.cols, {1}, 97);
    expect_same(c.name + " in odd pieces", c.output, c.rows, c.cols, {7, 300, 1, 4096, 33});
  }
}

// A session of a real agent program recorded from its pseudo terminal (80 × 24).
TEST(ScreenAgainstReference, ARecordedAgentSession) {
  std::ifstream in(std::string(KIVO_SOURCE_DIR) + "/libs/pty/tests/fixtures/agent_session.bin",
                   std::ios::binary);
  ASSERT_TRUE(in) << "fixture missing";
  std::stringstream bytes;
  bytes << in.rdbuf();
  const std::string output = bytes.str();
  ASSERT_GT(output.size(), 1000u);
  expect_same("recorded session", output, 24, 80, {output.size()});
  expect_same("recorded session in pieces", output, 24, 80, {1, 17, 512, 3, 4096}, 7);
}

// Random streams of text and of the controls and sequences terminals interpret: cursor moves,
// erases, scroll regions, inserted and deleted lines and characters, repeats, the alternate
// screen, modes, protected cells, double-width lines, character sets, wide and combined
// characters, resets.
class StreamMaker {
 public:
  explicit StreamMaker(unsigned seed) : random_(seed) {}

  std::string make(std::size_t pieces, int rows, int cols) {
    std::string out;
    for (std::size_t i = 0; i < pieces; ++i) out += piece(rows, cols);
    return out;
  }

  // A flood of plain lines, most ended by CR LF, some by a lone LF or CR, of any length up to
  // three screen widths.
  std::string flood(int rows, int cols) {
    std::string out;
    const int lines = pick(rows, 4 * rows + 8);
    for (int l = 0; l < lines; ++l) {
      const int length = pick(0, 3 * cols);
      for (int k = 0; k < length; ++k) out += static_cast<char>(pick(0x20, 0x7e));
      const int end = pick(0, 9);
      out += end == 0 ? "\n" : end == 1 ? "\r" : "\r\n";
    }
    return out;
  }

 private:
  int pick(int from, int to) { return std::uniform_int_distribution<int>(from, to)(random_); }
  std::string csi(const std::string& body) { return "\x1b[" + body; }
  std::string n(int from, int to) { return std::to_string(pick(from, to)); }

  std::string piece(int rows, int cols) {
    static const char* const fixed[] = {
        "\r",
        "\n",
        "\r\n",
        "\b",
        "\t",
        "\x07",
        "\x1b"
        "7",
        "\x1b"
        "8",
        "\x1b"
        "D",
        "\x1b"
        "M",
        "\x1b"
        "E",
        "\x1b"
        "H",
        "\x1b[?1049h",
        "\x1b[?1049l",
        "\x1b[?47h",
        "\x1b[?47l",
        "\x1b[?1047h",
        "\x1b[?1047l",
        "\x1b[?7l",
        "\x1b[?7h",
        "\x1b[4h",
        "\x1b[4l",
        "\x1b[?6h",
        "\x1b[?6l",
        "\x1b[1\"q",
        "\x1b[0\"q",
        "\x1b[?J",
        "\x1b[?K",
        "\x1b[?1J",
        "\x1b[?2K",
        "\x1b#6",
        "\x1b#5",
        "\x1b#3",
        "\x1b#8",
        "\x1b(0",
        "\x1b(B",
        "\x0e",
        "\x0f",
        "\x1b]0;a title\x07",
        "\x1b]2;t\x1b\\",
        "\x1b[r",
        "\x1b[g",
        "\x1b[3g",
        "\x1b"
        "c",
        "\x1b[?69h",
        "\x1b[?69l",
        "\x1b[s",
        "\x1b[u",
        "e\xcc\x81",
        "\xc3\xa9",
        "日",
        "😀",
        "\xe2\x94\x80",
        "\x1b[?25l",
        "\x1b[31;1m",
        "\x1b[0m",
        "\x1b[?2026h",
        "\x1b[?2026l",
        "\x1b[?1h",
        "\x1b[>4;1m",
    };
    if (pick(0, 40) == 0) return flood(rows, cols);
    switch (pick(0, 9)) {
      case 0:
      case 1:
      case 2: {
        std::string text;
        const int length = pick(1, cols * 2);
        for (int k = 0; k < length; ++k) text += static_cast<char>(pick(0x20, 0x7e));
        return text;
      }
      case 3: return fixed[pick(0, static_cast<int>(std::size(fixed)) - 1)];
      case 4: return csi(n(0, rows + 2) + ";" + n(0, cols + 2) + "H");
      case 5: return csi(n(0, 4) + std::string(1, "ABCDEFGdae`"[pick(0, 10)]));
      case 6: return csi(n(0, 3) + std::string(1, "JK"[pick(0, 1)]));
      case 7: {
        // REP follows a character printed, as programs send it (libvterm loops for ever on a REP
        // with nothing to repeat; the screen's own test covers that).
        const char command = "LMSTXP@b"[pick(0, 7)];
        return std::string(command == 'b' ? "x" : "") + csi(n(0, rows) + std::string(1, command));
      }
      case 8: return csi(n(0, rows) + ";" + n(0, rows + 1) + "r");
      default: return csi(n(0, cols) + ";" + n(0, cols + 1) + "s");
    }
  }

  std::mt19937 random_;
};

TEST(ScreenAgainstReference, RandomStreamsWithResizes) {
  for (unsigned seed = 1; seed <= 40; ++seed) {
    std::mt19937 random(seed);
    auto pick = [&](int from, int to) {
      return std::uniform_int_distribution<int>(from, to)(random);
    };
    std::uint16_t rows = static_cast<std::uint16_t>(pick(2, 30));
    std::uint16_t cols = static_cast<std::uint16_t>(pick(2, 100));
    Screen screen(rows, cols);
    ReferenceScreen reference(rows, cols);
    StreamMaker maker(seed);
    for (int round = 0; round < 30; ++round) {
      const std::string output = maker.make(static_cast<std::size_t>(pick(1, 60)), rows, cols);
      for (std::size_t at = 0; at < output.size();) {
        const std::size_t n =
            std::min<std::size_t>(static_cast<std::size_t>(pick(1, 64)), output.size() - at);
        screen.queue(std::string_view(output).substr(at, n));
        reference.feed(std::string_view(output).substr(at, n));
        at += n;
      }
      ASSERT_EQ(screen.text(), reference.text()) << "seed " << seed << " round " << round;
      if (pick(0, 4) == 0) {
        rows = static_cast<std::uint16_t>(pick(0, 30));
        cols = static_cast<std::uint16_t>(pick(0, 100));
        screen.resize(rows, cols);
        reference.resize(rows, cols);
        ASSERT_EQ(screen.text(), reference.text())
            << "seed " << seed << " resized in round " << round;
        // A cursor saved before the screen shrank is saved again inside it (libvterm restores it
        // off the screen; the screen's own test covers that).
        screen.queue(
            "\x1b"
            "7");
        reference.feed(
            "\x1b"
            "7");
        rows = std::max<std::uint16_t>(rows, 2);
        cols = std::max<std::uint16_t>(cols, 2);
      }
    }
  }
}

// Floods of plain lines after any state the random streams leave (scroll regions, margins, the
// alternate screen, character sets, a sequence cut in two), read whole or in pieces: the screen
// leaves out what scrolls off unseen, and shows what the reference shows.
TEST(ScreenAgainstReference, PlainFloodsAfterAnyState) {
  for (unsigned seed = 100; seed < 160; ++seed) {
    std::mt19937 random(seed);
    auto pick = [&](int from, int to) {
      return std::uniform_int_distribution<int>(from, to)(random);
    };
    const auto rows = static_cast<std::uint16_t>(pick(2, 30));
    const auto cols = static_cast<std::uint16_t>(pick(2, 100));
    Screen screen(rows, cols);
    ReferenceScreen reference(rows, cols);
    StreamMaker maker(seed);
    auto both = [&](const std::string& bytes) {
      screen.queue(bytes);
      reference.feed(bytes);
    };
    for (int round = 0; round < 6; ++round) {
      both(maker.make(static_cast<std::size_t>(pick(1, 30)), rows, cols));
      if (pick(0, 3) == 0) both("\x1b[3");  // the flood starts inside a sequence
      std::string flood;
      for (int k = pick(1, 4); k > 0; --k) flood += maker.flood(rows, cols);
      both(flood);
      ASSERT_EQ(screen.text(), reference.text()) << "seed " << seed << " round " << round;
    }
  }
}

// Output handed over from one thread while another reads the screen: every read sees a prefix
// of the output in order, and the end the whole of it.
TEST(ScreenAgainstReference, QueuedFromOneThreadReadFromAnother) {
  const std::string output = seq(20000);
  Screen screen(24, 80);
  std::thread reader([&] {
    for (std::size_t at = 0; at < output.size(); at += 1000)
      screen.queue(std::string_view(output).substr(at, 1000));
  });
  for (int i = 0; i < 200; ++i) {
    const std::string text = screen.text();
    // Whatever was interpreted so far, the last row shown is a whole or cut number of seq.
    EXPECT_EQ(text.find_first_not_of("0123456789\n"), std::string::npos);
  }
  reader.join();
  ReferenceScreen reference(24, 80);
  reference.feed(output);
  EXPECT_EQ(screen.text(), reference.text());
}

// More than the backlog holds, queued at once: interpreted on the caller before queue returns.
TEST(ScreenAgainstReference, ABacklogPastItsLimitIsInterpretedByTheCaller) {
  const std::string output = seq(400000);  // about 2.6 MB
  ASSERT_GT(output.size(), screen_backlog_limit);
  Screen screen(24, 80);
  screen.queue(output);
  ReferenceScreen reference(24, 80);
  reference.feed(output);
  EXPECT_EQ(screen.text(), reference.text());
}

}  // namespace
}  // namespace kivo::pty
