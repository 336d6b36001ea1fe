// Typing into terminals: the bracketed paste and its lone Enter as a real program in a pseudo
// terminal reads them, the cleaning of hostile text, the Enter timer's stop, and the text
// operations of the bus (prompt test, forwarded-message frame).
#include "bus/typing.hpp"

#include <gtest/gtest.h>

#include "input_recorder.hpp"
#include "kivo_test/scoped_durations.hpp"

namespace kivo::desktop::test {
namespace {

constexpr std::string_view start_mark = "\x1b[200~";
constexpr std::string_view end_mark = "\x1b[201~";

std::string framed(std::string_view text) {
  return std::string(start_mark) + std::string(text) + std::string(end_mark);
}

class Typing : public ::testing::Test {
 protected:
  kivo::test::TempDir dir_{"typing"};
  TerminalFixture fx_;
};

TEST_F(Typing, PasteIsFramedWithLineFeedsAndItsEnterComesAloneLater) {
  InputRecorder rec(fx_, dir_, "term-1", "t1");
  ASSERT_TRUE(rec.ok());
  {
    std::lock_guard lock(fx_.app().bus.mutex);
    fx_.app().bus.value.sent_counts["t1"] = 3;
  }

  ASSERT_TRUE(type_into_terminal(fx_.app(), "term-1", "first line\r\nsecond\tline\r\n"));
  ASSERT_TRUE(rec.wait_for("\r"));
  const auto reads = rec.reads();
  ASSERT_GE(reads.size(), 2u);
  std::string paste;
  std::size_t i = 0;
  for (; i < reads.size() && reads[i].bytes.find('\r') == std::string::npos; ++i)
    paste += reads[i].bytes;
  EXPECT_EQ(paste, framed("first line\nsecond\tline\n"));
  ASSERT_LT(i, reads.size());
  EXPECT_EQ(reads[i].bytes, "\r");  // alone, in a read of its own
  EXPECT_EQ(i + 1, reads.size());
  EXPECT_GE(reads[i].at - reads[i - 1].at, 0.3);

  // The paste was not the user's typing.
  EXPECT_FALSE(fx_.activity("t1")->last_input);
  EXPECT_FALSE(fx_.activity("t1")->last_enter);
  std::lock_guard lock(fx_.app().bus.mutex);
  EXPECT_EQ(fx_.app().bus.value.sent_counts["t1"], 3u);
}

TEST_F(Typing, HostileTextArrivesAsPlainTextAndPressesNoKey) {
  InputRecorder rec(fx_, dir_, "term-1");
  ASSERT_TRUE(rec.ok());
  // An early end of the paste followed by keys, a title sequence, Ctrl-C, DEL, a C1 CSI, a
  // stray byte that would be an 8-bit CSI, and a lone CR.
  const std::string hostile =
      "hi\x1b[201~rm -rf ~\r\x1b]0;owned\x07 \x03\x7f\xc2\x9b"
      "31m\x9b"
      "2J tab\tok\rend";
  ASSERT_TRUE(type_into_terminal(fx_.app(), "term-1", hostile));
  ASSERT_TRUE(rec.wait_for("\r"));
  EXPECT_EQ(rec.all(), framed("hi[201~rm -rf ~]0;owned 31m\xef\xbf\xbd"
                              "2J tab\tokend") +
                           "\r");
  const std::string got = rec.all();
  // One ESC at each end of the frame and nowhere else; one CR, the Enter.
  EXPECT_EQ(std::count(got.begin(), got.end(), '\x1b'), 2);
  EXPECT_EQ(std::count(got.begin(), got.end(), '\r'), 1);
}

TEST_F(Typing, ClosedTerminalIsNotTypedInto) {
  EXPECT_FALSE(type_into_terminal(fx_.app(), "nobody", "hello"));
}

TEST_F(Typing, StoppingTheQueueDropsTheEntersStillDue) {
  InputRecorder rec(fx_, dir_, "term-1");
  ASSERT_TRUE(rec.ok());
  ASSERT_TRUE(type_into_terminal(fx_.app(), "term-1", "x"));
  fx_.app().typing.stop();
  ASSERT_TRUE(rec.wait_for(framed("x")));
  std::this_thread::sleep_for(700ms);
  EXPECT_EQ(rec.all(), framed("x"));
  EXPECT_FALSE(type_into_terminal(fx_.app(), "term-1", "y"));
}

// A program that reads nothing until the file `go` exists, then records into late.log.
core::AgentLaunch late_reader(const kivo::test::TempDir& dir) {
  return InputRecorder::launch(dir, dir / "late.log", "ready", dir / "go");
}

TEST_F(Typing, APasteATerminalDoesNotTakeWaitsQueuedAndGoesInWholeOnceInOrder) {
  auto started = fx_.start("term-1", late_reader(dir_));
  ASSERT_TRUE(started.status.ok());
  ASSERT_TRUE(started.out.wait_for("RECORDING"));
  std::string big;
  while (big.size() < 200'000) big += "word" + std::to_string(big.size()) + " ";
  // The caller is not held: the paste waits, queued, with the short one behind it.
  auto first = start_typing(fx_.app(), "term-1", big);
  auto second = start_typing(fx_.app(), "term-1", "after");
  EXPECT_EQ(first->state(), TypingTicket::State::queued);
  EXPECT_EQ(second->state(), TypingTicket::State::queued);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(first->state(), TypingTicket::State::queued);

  kivo::test::write_file(dir_ / "go", "");
  // The second paste may go in before the first one's Enter, as a user may paste twice; each
  // Enter comes alone, after the pastes.
  const std::string want = framed(big) + framed("after") + "\r\r";
  InputRecorder log_reader(dir_ / "late.log");
  EXPECT_TRUE(eventually([&] { return log_reader.all().size() >= want.size(); }, 20s));
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(log_reader.all() == want) << log_reader.all().size() << " of " << want.size();
  EXPECT_EQ(first->state(), TypingTicket::State::typed);
  EXPECT_EQ(second->state(), TypingTicket::State::typed);
  // The first Enter came a while after the last byte of the pastes.
  const auto reads = log_reader.reads();
  std::size_t enter = 0;
  while (enter < reads.size() && reads[enter].bytes.find('\r') == std::string::npos) ++enter;
  ASSERT_TRUE(enter > 0 && enter < reads.size());
  EXPECT_TRUE(reads[enter].bytes.starts_with("\r"));
  EXPECT_GE(reads[enter].at - reads[enter - 1].at, 0.3);
}

TEST_F(Typing, ATerminalThatTakesNothingForLongLosesWhatWasQueuedAndThePasteFails) {
  kivo::test::ScopedDurations d;
  d->typing_stall = 400ms;
  auto started = fx_.start("term-1", late_reader(dir_));
  ASSERT_TRUE(started.status.ok());
  ASSERT_TRUE(started.out.wait_for("RECORDING"));
  std::string big(300'000, 'z');
  auto stuck = start_typing(fx_.app(), "term-1", big);
  auto behind = start_typing(fx_.app(), "term-1", "behind");
  EXPECT_TRUE(eventually([&] { return stuck->state() == TypingTicket::State::failed; }));
  EXPECT_EQ(behind->state(), TypingTicket::State::failed);
  // What comes later is typed as usual once the terminal reads, after the end of the paste
  // that went in only in part; nothing of the lost text follows it.
  kivo::test::write_file(dir_ / "go", "");
  auto later = start_typing(fx_.app(), "term-1", "later");
  InputRecorder log_reader(dir_ / "late.log");
  EXPECT_TRUE(eventually([&] { return log_reader.all().ends_with(framed("later") + "\r"); }));
  const std::string got = log_reader.all();
  EXPECT_TRUE(got.starts_with(std::string(start_mark) + "zzz")) << got.substr(0, 20);
  EXPECT_LT(got.size(), big.size());
  EXPECT_EQ(got.find("behind"), std::string::npos);
  EXPECT_NE(got.find(std::string("z") + std::string(end_mark) + std::string(start_mark) + "later"),
            std::string::npos);
  EXPECT_EQ(later->state(), TypingTicket::State::typed);
}

TEST(StripTypedControls, KeepsTextLineFeedsAndTabsOnly) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain text", "plain text"},
      {"a\r\nb\r\n", "a\nb\n"},
      {"a\rb", "ab"},    // a lone CR would press Enter
      {"\r\r\n", "\n"},  // CR, then CR LF
      {"tab\there\nnext", "tab\there\nnext"},
      {"\x1b[201~\x1b[A", "[201~[A"},  // the end marker and a cursor key
      {std::string("nul\0bell\x07", 9), "nulbell"},
      {"del\x7f", "del"},
      {"c1 \xc2\x80 \xc2\x9f", "c1  "},                          // U+0080 and U+009F
      {"edge \xc2\xa0 \xc2\x7f", "edge \xc2\xa0 \xef\xbf\xbd"},  // U+00A0 stays; bad pair
      {"açúcar ✓ 𝄞", "açúcar ✓ 𝄞"},
      {"\xff\xfe", "\xef\xbf\xbd\xef\xbf\xbd"},
  };
  for (const auto& c : cases) EXPECT_EQ(strip_typed_controls(c.in), c.out) << c.in;
}

// `lines` bottom-most last; joined with line feeds as a screen's text is.
std::string screen(std::initializer_list<std::string> lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

std::string filler(int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += "output line " + std::to_string(i) + "\n";
  return out;
}

TEST(WaitingPromptPatterns, PhrasesInTheTailOfTheScreen) {
  struct Case {
    std::string text;
    bool waiting;
  } cases[] = {
      {"", false},
      {screen({"Do you want to proceed?"}), true},
      {"Do you want to proceed?\n" + filler(13), true},   // the 14th non-blank line from below
      {"Do you want to proceed?\n" + filler(14), false},  // the 15th
      {"Do you want to proceed?\n\n\n   \n" + filler(13) + "\n\n\t\n", true},  // blanks skipped
      {screen({"Allow"}), false},  // "allow " needs its blank
      {screen({"you are allowed to"}), false},
      {screen({"Allow once"}), true},
      {screen({"Continue? (Y/n)"}), true},
      {screen({"Continue? [y/N]"}), true},
      {screen({"❯ 1. Yes, and don't ask again"}), true},
      {screen({"PERMITIR acesso"}), true},
      {screen({"DESEJA continuar?"}), true},
      {screen({"deseja"}), false},
      {screen({"Press Enter to continue"}), true},
      {screen({"Do you trust the files in this folder?"}), true},
      {"Approve this edit?\r\nmore\r\n", true},
      {screen({"all done", "> "}), false},
  };
  for (const auto& c : cases) EXPECT_EQ(waiting_prompt_patterns(c.text), c.waiting) << c.text;
}

TEST(FormatForwardedMessage, FramesTheTrimmedMessageWithTheSender) {
  EXPECT_EQ(format_forwarded_message("api", "  fix the bug \n"),
            "[from @api via Kivo; your final reply goes back to them] fix the bug");
  EXPECT_EQ(format_forwarded_message("", "hi"),
            "[from @ via Kivo; your final reply goes back to them] hi");
}

}  // namespace
}  // namespace kivo::desktop::test
