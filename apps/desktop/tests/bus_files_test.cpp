// The bus's file formats and small texts: request parsing, request ids, the guarded reader of
// bus files, reply files, the cut of long texts, elapsed times and the answers taken from turn
// files and screens.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bus/answers.hpp"
#include "bus/folder_stamp.hpp"
#include "bus/replies.hpp"
#include "bus/request.hpp"
#include "bus/texts.hpp"
#include "bus/token.hpp"
#include "kivo_test/temp_dir.hpp"

namespace kivo::desktop {
namespace {

namespace fs = std::filesystem;
using kivo::test::read_file;
using kivo::test::TempDir;
using kivo::test::write_file;

// Checks the plain functions below the bus pass, mostly as tables of input and expected result,
// with the failing input printed beside each check. Texts are parsed, cut or formatted in memory.
// The file and stamp tests work on real entries in a temporary folder of their own, because links,
// pipes, modes and times only show their effect there. No test depends on another.
TEST(ParseBusRequest, HeaderLinesAndBody) {
  struct Case {
    std::string text;
    std::string op;
    // Names lose their leading @ signs and are lower-cased, also beyond ASCII. A later "to" line
    // replaces an earlier one, so "to=a" then "to=b c" gives b and c. A lone @ stays in the list
    // as an empty name.
    std::vector<std::string> to;
    // 540 stands wherever the header has no line with exactly the key "max".
    std::uint64_t max;
    std::string body;
    std::string token;
  } cases[] = {
      {"op=send\r\nto=@API  @@Web\r\nmax=+90\r\n\r\n hello \r\n",
       "send",
       {"api", "web"},
       90,
       "hello",
       ""},
      {" op=list\nop= list \n\n", "list", {}, 540, "", ""},
      {"op=ask\nto=a\nto=b c\nmax=7\ntoken=ab12\njunk\nx=y\n\nfirst\n\nsecond",
       "ask",
       {"b", "c"},
       7,
       "first\n\nsecond",
       "ab12"},
      // No empty line: everything is header.
      {"op=wait\nto=@ \u00c9QUIPE", "wait", {"", "équipe"}, 540, "", ""},
      {"", "", {}, 540, "", ""},
      // Keys are exact: "Op" and "max " are other keys.
      {"Op=send\nmax =9\n\nbody", "", {}, 540, "body", ""},
  };
  for (const auto& c : cases) {
    BusRequest r = parse_bus_request("1-2", c.text);
    EXPECT_EQ(r.request_id, "1-2");
    EXPECT_EQ(r.op, c.op) << c.text;
    EXPECT_EQ(r.to, c.to) << c.text;
    EXPECT_EQ(r.max, c.max) << c.text;
    EXPECT_EQ(r.body, c.body) << c.text;
    EXPECT_EQ(r.token, c.token) << c.text;
  }
}

// A number outside 5 to 3600 is moved to the nearer end, while a value that is no number falls
// back to 540. So "2" gives 5 but "-5" gives 540. The largest 64-bit value still parses and is
// held to 3600; one more overflows and counts as no number.
TEST(ParseBusRequest, MaxIsDigitsWithAnOptionalPlusHeldToItsRange) {
  struct Case {
    std::string value;
    std::uint64_t max;
  } cases[] = {
      {"2", 5},
      {"99999", 3600},
      {"-5", 540},
      {"+", 540},
      {"", 540},
      {"12s", 540},
      {" 60 ", 60},
      {"+0090", 90},
      {"0x10", 540},
      {"1e3", 540},
      {"5", 5},
      {"3600", 3600},
      {"18446744073709551615", 3600},
      {"18446744073709551616", 540},
      {"１２", 540},  // full-width digits are no decimal digits
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_bus_request("r", "max=" + c.value + "\n\n").max, c.max) << c.value;
  }
}

// An id becomes part of a file name, so separators, blanks and non-ASCII bytes are refused and the
// length is 1 to 64. ".." may pass because a suffix follows it: with ".txt" it is the ordinary
// name "...txt", not the parent folder.
TEST(BusRequestId, OnlyShortNamesOfSafeCharactersNameFiles) {
  for (std::string good : {"1767225600-4242", "a", "A.b_c-9", ".."})
    EXPECT_TRUE(valid_request_id(good)) << good;
  EXPECT_TRUE(valid_request_id(std::string(64, 'x')));
  for (const char* bad : {"", "../x", "a/b", "a b", "a\nb", "é", "a\\b", "$(x)"})
    EXPECT_FALSE(valid_request_id(bad)) << bad;
  EXPECT_FALSE(valid_request_id(std::string(65, 'x')));
}

TEST(ReadBusFile, RefusesLinksFoldersAndFilesPastTheLimit) {
  TempDir dir("bus-read");
  write_file(dir / "ok.req", "op=list\n\n");
  write_file(dir / "secret", "not yours");
  // The link's target is a regular file of 9 bytes, well under the limit, so only the link itself
  // can cause the refusal.
  fs::create_symlink(dir / "secret", dir / "link.req");
  fs::create_directories(dir / "folder.req");
  write_file(dir / "big.req", std::string(101, 'x'));
  // The limit is inclusive: 100 bytes are read, 101 are too large.
  write_file(dir / "edge.req", std::string(100, 'x'));
  ::mkfifo((dir / "fifo.req").c_str(), 0600);

  struct Case {
    const char* name;
    BusFile::State state;
  } cases[] = {
      {"ok.req", BusFile::State::ok},
      {"link.req", BusFile::State::not_regular},
      {"folder.req", BusFile::State::not_regular},
      {"big.req", BusFile::State::too_large},
      {"edge.req", BusFile::State::ok},
      {"missing.req", BusFile::State::missing},
      {"fifo.req", BusFile::State::not_regular},
  };
  for (const auto& c : cases) {
    // Nothing opens the fifo for writing, so a plain blocking open for reading would hang here
    // instead of giving a state.
    BusFile f = read_bus_file((dir / c.name).string(), 100);
    EXPECT_EQ(f.state, c.state) << c.name;
    if (f.state != BusFile::State::ok) EXPECT_TRUE(f.bytes.empty()) << c.name;
  }
  EXPECT_EQ(read_bus_file((dir / "ok.req").string(), 100).bytes, "op=list\n\n");
}

TEST(WriteBusReply, WritesWholeIntoAPrivateFolderAndNeverThroughALink) {
  TempDir dir("bus-reply");
  const core::Location at = core::Location::local("/p");
  const std::string bus = (dir / "bus/t1").string();
  // Neither the bus folder nor its "in" exists yet; the write has to create the whole path.
  ASSERT_TRUE(write_bus_reply(at, bus, "9-1", true, "line one\nline two"));
  EXPECT_EQ(read_file(dir / "bus/t1/in/9-1.txt"), "ok\nline one\nline two\n");
  ASSERT_TRUE(write_bus_reply(at, bus, "9-2", false, "no"));
  EXPECT_EQ(read_file(dir / "bus/t1/in/9-2.txt"), "error\nno\n");
  struct stat st {};
  ASSERT_EQ(::stat((dir / "bus/t1/in").c_str(), &st), 0);
  // The exact mode matters: a folder made with default permissions would commonly let other users
  // list it.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((dir / "bus/t1/in/9-1.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // What a linked agent answered reaches the asking terminal as plain text: no clipboard write
  // (OSC 52), no screen clear, no 8-bit CSI, no title, no bell; line feeds and tabs stay.
  ASSERT_TRUE(write_bus_reply(at, bus, "9-6", true,
                              "clip\x1b]52;c;ZXZpbA==\x07 clear\x1b[2J csi\xc2\x9b"
                              "31m title\x1b]0;owned\x1b\\ tab\tline\r\nend\x7f"));
  // Only the control characters go, not the sequences they start: without its ESC, "]52;c;" is
  // harmless to the terminal's state and stays as visible text. The carriage return before the
  // line feed goes too, and so does the final DEL.
  EXPECT_EQ(read_file(dir / "bus/t1/in/9-6.txt"),
            "ok\nclip]52;c;ZXZpbA== clear[2J csi31m title]0;owned\\ tab\tline\nend\n");

  // A link planted under the reply's temporary or final name is replaced, not followed.
  write_file(dir / "victim", "keep");
  fs::create_symlink(dir / "victim", dir / "bus/t1/in/9-3.tmp");
  fs::create_symlink(dir / "victim", dir / "bus/t1/in/9-4.txt");
  ASSERT_TRUE(write_bus_reply(at, bus, "9-3", true, "a"));
  ASSERT_TRUE(write_bus_reply(at, bus, "9-4", true, "b"));
  // Holds for both writes above: opening either planted name for writing would have overwritten
  // this file through the link.
  EXPECT_EQ(read_file(dir / "victim"), "keep");
  EXPECT_FALSE(fs::is_symlink(dir / "bus/t1/in/9-4.txt"));
  EXPECT_EQ(read_file(dir / "bus/t1/in/9-4.txt"), "ok\nb\n");

  // An "in" that is a link to another folder gets no reply at all.
  fs::create_directories(dir / "elsewhere");
  fs::create_directories(dir / "bus/t2");
  fs::create_directory_symlink(dir / "elsewhere", dir / "bus/t2/in");
  // Replacing a link is right for a reply's file name but not for its folder, so here the write
  // reports failure.
  EXPECT_FALSE(write_bus_reply(at, (dir / "bus/t2").string(), "9-5", true, "c"));
  EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));
}

TEST(BusTexts, HeadCharsCountsCharactersAndElapsedTimesReadAsAgentsExpect) {
  // Outer blanks are trimmed before counting, which is why a limit of 3 does not cut this text.
  EXPECT_EQ(head_chars("  abc  ", 2).text, "ab");
  EXPECT_TRUE(head_chars("  abc  ", 2).cut);
  EXPECT_EQ(head_chars("  abc  ", 3).text, "abc");
  EXPECT_FALSE(head_chars("  abc  ", 3).cut);
  EXPECT_EQ(head_chars("ab   cd", 4).text, "ab");  // trailing blanks of the head go
  std::string accents;
  // Each é takes two bytes, so the 1500 characters are 3000 bytes and a limit counted in bytes
  // would cut at half.
  for (int i = 0; i < 1500; ++i) accents += "é";
  EXPECT_FALSE(head_chars(accents, 1500).cut);
  EXPECT_TRUE(head_chars(accents + "x", 1500).cut);
  EXPECT_EQ(head_chars(accents + "x", 1500).text, accents);

  struct Case {
    std::uint64_t seconds;
    // Minutes never roll over into hours, and seconds after minutes have two digits: 125 is 2 × 60
    // + 5, so "2m 05s".
    const char* text;
  } cases[] = {{0, "0s"}, {59, "59s"}, {60, "1m 00s"}, {125, "2m 05s"}, {3600, "60m 00s"}};
  for (const auto& c : cases) EXPECT_EQ(format_elapsed(c.seconds), c.text) << c.seconds;
}

// Codex prefers the hyphenated key and falls back to the underscored one when the first holds no
// string, as with 7. Claude reads the underscored key only. Wrong types, a non-object and broken
// JSON all give an empty answer, and repeated byte order marks are skipped.
TEST(BusAnswers, TurnFileKeysByAgent) {
  struct Case {
    std::string text;
    core::Agent agent;
    std::string answer;
  } cases[] = {
      {R"({"last_assistant_message":"done it"})", core::Agent::claude, "done it"},
      {"\xEF\xBB\xBF\xEF\xBB\xBF{\"last_assistant_message\":\"bom\"}", core::Agent::claude, "bom"},
      {R"({"last-assistant-message":"a","last_assistant_message":"b"})", core::Agent::codex, "a"},
      {R"({"last-assistant-message":7,"last_assistant_message":"b"})", core::Agent::codex, "b"},
      {R"({"last-assistant-message":"a"})", core::Agent::claude, ""},
      {R"({"last_assistant_message":12})", core::Agent::claude, ""},
      {R"(["last_assistant_message"])", core::Agent::claude, ""},
      {"not json", core::Agent::claude, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(turn_file_answer(c.text, c.agent), c.answer) << c.text;
}

TEST(BusAnswers, ScreenAnswerIsTheLastFortyRowsAboveTheBlankOnes) {
  std::string screen;
  for (int i = 1; i <= 100; ++i) screen += "row " + std::to_string(i) + "   \n";
  // These blank rows must be dropped before the forty are counted; otherwise they would push out
  // rows 61 to 63.
  screen += "   \n \n    ";
  std::string expected;
  for (int i = 61; i <= 100; ++i) expected += (i > 61 ? "\n" : "") + ("row " + std::to_string(i));
  EXPECT_EQ(screen_answer(screen), expected);
  EXPECT_EQ(screen_answer("  \n \n"), "");
  // Blank rows between text are kept; only trailing blanks go.
  EXPECT_EQ(screen_answer("a\n\nb  "), "a\n\nb");
}

TEST(BusToken, RandomHexAndMatchedOnlyWhole) {
  const std::string a = make_bus_token();
  const std::string b = make_bus_token();
  EXPECT_EQ(a.size(), 64u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(a, b);
  EXPECT_TRUE(bus_tokens_match(a, a));
  EXPECT_FALSE(bus_tokens_match(a, b));
  // A matching prefix is not enough: 63 of 64 characters must fail.
  EXPECT_FALSE(bus_tokens_match(a, a.substr(0, 63)));
  EXPECT_FALSE(bus_tokens_match("", ""));  // a terminal without a token serves nobody
}

}  // namespace
// A folder counts as unchanged only when its serial number and both times are the same and those
// times lay settled in the past when it was looked at before: a change made in the same tick of a
// coarse clock as the look could carry the same times.
TEST(FolderUnchanged, OnlyTheSameSettledStampProvesNothingCame) {
  constexpr std::int64_t s = 1'000'000'000;
  // The look lies exactly folder_settled_ns after the last change, the earliest moment that counts
  // as settled.
  const FolderStamp before{1, 42, 100 * s, 100 * s, 100 * s + folder_settled_ns};
  // Each case changes a fresh copy, so its result comes from that change alone.
  auto with = [&](auto change) {
    FolderStamp now = before;
    change(now);
    return now;
  };
  struct Case {
    const char* what;
    // In the last case both stamps are equal, with times at 100 s and the look at 101 s. One
    // second is too short to settle, so equality alone does not make it unchanged.
    FolderStamp before, now;
    bool unchanged;
  } cases[] = {
      {"the same, settled", before, with([](FolderStamp&) {}), true},
      {"looked at again later", before, with([](FolderStamp& n) { n.looked_ns += 60 * s; }), true},
      {"modified", before, with([](FolderStamp& n) { n.modified_ns += 1; }), false},
      {"status changed", before, with([](FolderStamp& n) { n.changed_ns += 1; }), false},
      {"another folder", before, with([](FolderStamp& n) { n.serial = 43; }), false},
      {"another device", before, with([](FolderStamp& n) { n.device = 2; }), false},
      {"looked at within the same seconds as its change",
       with([](FolderStamp& b) { b.looked_ns = b.modified_ns + s; }),
       with([](FolderStamp& n) { n.looked_ns = n.modified_ns + s; }), false},
  };
  for (const Case& c : cases) EXPECT_EQ(folder_unchanged(c.before, c.now), c.unchanged) << c.what;

  // From a real folder: an entry added changes its stamp.
  TempDir dir("stamp");
  const auto first = stamp_folder(dir.path().c_str());
  ASSERT_TRUE(first);
  write_file(dir / "x.req", "");
  const auto second = stamp_folder(dir.path().c_str());
  ASSERT_TRUE(second);
  // The folder was created just before the first stamp, which is therefore unsettled: this holds
  // even if a coarse clock gave both stamps the same times.
  EXPECT_FALSE(folder_unchanged(*first, *second));
  EXPECT_FALSE(stamp_folder((dir / "x.req").c_str())) << "a file is no folder";
  EXPECT_FALSE(stamp_folder((dir / "missing").c_str()));
}

}  // namespace kivo::desktop
