// The bus pass over real bus folders and real agent terminals: the verbs and their refusals,
// the limit, the sender checks, answers from turn files and screens, and the waits.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "bus/folder_stamp.hpp"
#include "bus/request.hpp"
#include "bus/traffic.hpp"
#include "bus_world.hpp"
#include "kivo/core/board/lookups.hpp"
#include "kivo_test/wsl_standin_fixture.hpp"

namespace kivo::desktop {
namespace {

namespace fs = std::filesystem;
using namespace test;

// The characters of a UTF-8 text.
std::size_t utf8_chars(std::string_view text) {
  std::size_t n = 0;
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}
using core::Agent;
using kivo::test::read_file;
using kivo::test::write_file;

// alpha links to beta and gamma; gamma links to beta; nobody links to alpha.
BusWorld three() {
  return BusWorld({{"alpha", Agent::codex}, {"beta", Agent::claude}, {"gamma", Agent::gemini}},
                  {{"alpha", "beta"}, {"alpha", "gamma"}, {"gamma", "beta"}});
}

std::vector<Json> events_named(BusWorld& w, std::string_view name) { return w.f().events(name); }

TEST(BusService, ListShowsEachLinkedAgentsState) {
  BusWorld w = three();
  w.open("alpha");
  w.open("beta");
  w.request("alpha", "1-1", "list", "", "");
  EXPECT_EQ(w.await_reply("alpha", "1-1"),
            "ok\n@beta (Claude Code): idle\n@gamma (Gemini CLI): not open\n");
  {
    std::lock_guard lock(w.app().task_statuses.mutex);
    w.app().task_statuses.value["beta"] = "working";
  }
  w.request("alpha", "1-2", "list", "", "");
  EXPECT_EQ(w.await_reply("alpha", "1-2"),
            "ok\n@beta (Claude Code): working\n@gamma (Gemini CLI): not open\n");
  w.request("alpha", "1-3", "send", "beta", "hello");
  EXPECT_EQ(w.await_reply("alpha", "1-3"), "ok\nSent to @beta. Run `kivo wait` for the answer.\n");
  w.request("alpha", "1-4", "list", "", "");
  EXPECT_EQ(w.await_reply("alpha", "1-4"),
            "ok\n@beta (Claude Code): working on your request\n@gamma (Gemini CLI): not open\n");

  // beta links to nobody.
  w.request("beta", "2-1", "list", "", "");
  EXPECT_EQ(w.await_reply("beta", "2-1"),
            "ok\nLinked agents: none (the user links agents on the Kivo canvas).\n");
}

TEST(BusService, SendTypesIntoTheTargetCountsLogsAndTellsThePage) {
  BusWorld w = three();
  w.open("alpha");
  auto& beta = w.open("beta");
  write_file(w.turn_file("beta"), "{\"last_assistant_message\":\"old turn\"}");
  w.request("alpha", "1-1", "send", "beta", "  fix the login  ");
  EXPECT_EQ(w.await_reply("alpha", "1-1"), "ok\nSent to @beta. Run `kivo wait` for the answer.\n");
  EXPECT_TRUE(beta.wait_for("GOT:[from @alpha] fix the login"));
  // An answer of an earlier turn never counts as the answer to this message.
  EXPECT_FALSE(fs::exists(w.turn_file("beta")));
  EXPECT_EQ(w.sent_count("alpha"), 1u);
  EXPECT_TRUE(w.pending_on("beta"));
  EXPECT_FALSE(fs::exists(w.bus("alpha") / "out/1-1.req"));
  {
    std::lock_guard lock(w.app().bus.mutex);
    const auto& log = w.app().bus.value.link_logs.at("link-1");
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].dir, "to");
    EXPECT_EQ(log[0].text, "[from @alpha] fix the login");
    EXPECT_EQ(log[0].tokens, 7u);  // 27 characters
    EXPECT_EQ(w.app().bus.value.link_counters.at("link-1").msgs, 1u);
  }
  EXPECT_EQ(events_named(w, "link-flow"),
            (std::vector<Json>{{{"link_id", "link-1"}, {"dir", "to"}}}));
  auto changed = events_named(w, "links-changed");
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_EQ(changed[0]["links"][0]["msgs"], 1);
  EXPECT_EQ(changed[0]["links"][0]["tokens"], 7);
}

TEST(BusService, SendAndAskRefusalsComeInTheirOrderAndChangeNothing) {
  BusWorld w({{"alpha", Agent::codex},
              {"beta", Agent::codex},
              {"gamma", Agent::codex},
              {"delta", Agent::codex}},
             {{"alpha", "beta"}, {"alpha", "gamma"}, {"delta", "beta"}, {"beta", "alpha"}});
  w.open("alpha");
  w.open("beta");
  w.open("delta");
  // delta's message is pending on beta.
  w.request("delta", "0-1", "send", "beta", "first");
  ASSERT_EQ(w.await_reply("delta", "0-1"), "ok\nSent to @beta. Run `kivo wait` for the answer.\n");

  struct Case {
    const char* what;
    std::string op, to, body;
    std::function<void()> setup;
    std::string reply;
  } cases[] = {
      {"no name", "send", "", "x", {}, "error\nNo linked agent named @. Linked: @beta, @gamma.\n"},
      {"not linked",
       "ask",
       "delta",
       "x",
       {},
       "error\nNo linked agent named @delta. Linked: @beta, @gamma.\n"},
      {"paused before empty", "send", "beta", "",
       [&] { w.app().board.lock()->links_paused = true; },
       "error\nThe user paused agent links in Kivo. Nothing was sent.\n"},
      {"empty", "send", "beta", " \n\t ", [&] { w.app().board.lock()->links_paused = false; },
       "error\nEmpty message: nothing was sent.\n"},
      {"limit before not open", "send", "gamma", "x",
       [&] {
         std::lock_guard lock(w.app().bus.mutex);
         w.app().bus.value.sent_counts["alpha"] = 15;
       },
       "error\nLimit reached: 15 messages without the user. Check with the user before sending "
       "more.\n"},
      {"not open before busy", "ask", "gamma", "x",
       [&] {
         std::lock_guard lock(w.app().bus.mutex);
         w.app().bus.value.sent_counts["alpha"] = 14;
       },
       "error\n@gamma is not open in Kivo. Ask the user to open that task.\n"},
      {"busy",
       "send",
       "beta",
       "x",
       {},
       "error\n@beta is busy with another agent's request. Try again later.\n"},
      {"waiting status", "send", "beta", "x",
       [&] {
         std::lock_guard lock(w.app().bus.mutex);
         w.app().bus.value.pending_asks.erase("beta");
         std::lock_guard statuses(w.app().task_statuses.mutex);
         w.app().task_statuses.value["beta"] = "waiting";
       },
       "error\n@beta is waiting for the user (a question or a permission). Nothing was typed "
       "into it; try again later.\n"},
      {"waiting prompt", "ask", "beta", "x",
       [&] {
         {
           std::lock_guard statuses(w.app().task_statuses.mutex);
           w.app().task_statuses.value["beta"] = "working";
         }
         w.terminal.prompt = true;
       },
       "error\n@beta is waiting for the user (a question or a permission). Nothing was typed "
       "into it; try again later.\n"},
      {"typing fails", "send", "beta", "x",
       [&] {
         w.terminal.prompt = false;
         w.terminal.fail_typing = true;
       },
       "error\nCould not type into @beta's terminal.\n"},
      {"unknown verb", "shout", "beta", "x", [&] { w.terminal.fail_typing = false; },
       "error\nUnknown command. Run `kivo --help`.\n"},
      {"no verb", "", "beta", "x", {}, "error\nUnknown command. Run `kivo --help`.\n"},
  };
  int n = 0;
  const auto typed_before = w.terminal.typed().size();
  for (const auto& c : cases) {
    if (c.setup) c.setup();
    const std::uint32_t count = w.sent_count("alpha");
    const std::string id = "9-" + std::to_string(++n);
    w.request("alpha", id, c.op, c.to, c.body);
    EXPECT_EQ(w.await_reply("alpha", id), c.reply) << c.what;
    EXPECT_EQ(w.sent_count("alpha"), count) << c.what;
  }
  // Only the failed paste was tried; nothing was logged for alpha's links, no wait was left.
  EXPECT_EQ(w.terminal.typed().size(), typed_before + 1);
  std::lock_guard lock(w.app().bus.mutex);
  EXPECT_FALSE(w.app().bus.value.link_logs.contains("link-1"));
  EXPECT_TRUE(w.app().bus.value.waits.empty());
  EXPECT_FALSE(w.app().bus.value.pending_asks.contains("beta"));
}

TEST(BusService, AMessageStillBeingTypedIsAnsweredOnceItWentInOrRefusedIfItNeverDoes) {
  BusWorld w = three();
  w.open("alpha");
  w.open("beta");
  w.open("gamma");
  w.terminal.hold_typing = true;
  w.request("alpha", "1-1", "send", "beta", "long message");
  EXPECT_TRUE(eventually([&] {
    w.pass();
    return w.terminal.held() != nullptr;
  }));
  w.pass();
  // Not typed yet: no answer, nothing counted; beta counts as busy for another agent.
  EXPECT_FALSE(w.reply("alpha", "1-1"));
  EXPECT_EQ(w.sent_count("alpha"), 0u);
  EXPECT_FALSE(w.pending_on("beta"));
  w.request("gamma", "2-1", "send", "beta", "me too");
  EXPECT_EQ(w.await_reply("gamma", "2-1"),
            "error\n@beta is busy with another agent's request. Try again later.\n");

  w.terminal.held()->settle(TypingTicket::State::typed);
  EXPECT_EQ(w.await_reply("alpha", "1-1"), "ok\nSent to @beta. Run `kivo wait` for the answer.\n");
  EXPECT_EQ(w.sent_count("alpha"), 1u);
  EXPECT_TRUE(w.pending_on("beta"));

  const auto first = w.terminal.held();
  w.request("alpha", "1-2", "ask", "beta", "and then?");
  EXPECT_TRUE(eventually([&] {
    w.pass();
    return w.terminal.held() != first;
  }));
  w.terminal.held()->settle(TypingTicket::State::failed);
  EXPECT_EQ(w.await_reply("alpha", "1-2"), "error\nCould not type into @beta's terminal.\n");
  EXPECT_EQ(w.sent_count("alpha"), 1u);
  std::lock_guard lock(w.app().bus.mutex);
  EXPECT_TRUE(w.app().bus.value.waits.empty());
  EXPECT_TRUE(w.app().bus.value.typing_sends.empty());
}

TEST(BusService, LimitOfMessagesWithoutTheUserIsClearedByTheUsersTyping) {
  BusWorld w({{"alpha", Agent::codex}, {"beta", Agent::codex}}, {{"alpha", "beta"}});
  w.open("alpha");
  w.open("beta");
  for (int i = 1; i <= 15; ++i) {
    const std::string id = "1-" + std::to_string(i);
    w.request("alpha", id, "send", "beta", "m" + std::to_string(i));
    ASSERT_EQ(w.await_reply("alpha", id), "ok\nSent to @beta. Run `kivo wait` for the answer.\n")
        << i;
  }
  w.request("alpha", "1-16", "send", "beta", "m16");
  EXPECT_EQ(w.await_reply("alpha", "1-16"),
            "error\nLimit reached: 15 messages without the user. Check with the user before "
            "sending more.\n");
  // A terminal report (it starts with ESC) is not the user.
  ASSERT_TRUE(w.f().call("pty_write", Json{{"id", "term-alpha"}, {"data", "\x1b[I"}}).ok());
  w.request("alpha", "1-17", "send", "beta", "m17");
  EXPECT_EQ(w.await_reply("alpha", "1-17").substr(0, 6), "error\n");
  ASSERT_TRUE(w.f().call("pty_write", Json{{"id", "term-alpha"}, {"data", "y"}}).ok());
  w.request("alpha", "1-18", "send", "beta", "m18");
  EXPECT_EQ(w.await_reply("alpha", "1-18"), "ok\nSent to @beta. Run `kivo wait` for the answer.\n");
  EXPECT_EQ(w.sent_count("alpha"), 1u);
}

TEST(BusService, ForgedOrStrangeRequestsAreRefusedAndReachNobody) {
  BusWorld w({{"alpha", Agent::codex}, {"beta", Agent::codex}}, {{"alpha", "beta"}});
  w.open("alpha");
  w.open("beta");
  const fs::path out = w.bus("alpha") / "out";
  const std::string refused = "error\n" + std::string(bus_sender_refused_text) + "\n";

  // A process of another task (beta's token), a guessed token, none at all.
  w.request("alpha", "1-1", "send", "beta", "x", w.token("beta"));
  w.request("alpha", "1-2", "send", "beta", "x", std::string(64, '0'));
  w.request("alpha", "1-3", "send", "beta", "x", "");
  write_file(out / "1-4.req", "op=send\nto=beta\n\nno token line");
  // Ids that are no request id: no reply can be named for them.
  write_file(out / "a b.req", "op=send\nto=beta\ntoken=" + w.token("alpha") + "\n\nx");
  write_file(out / (std::string(65, 'x') + ".req"), "op=list\ntoken=" + w.token("alpha") + "\n\n");
  write_file(out / "..\\..\\x.req", "op=list\ntoken=" + w.token("alpha") + "\n\n");
  // A link to a request of alpha's elsewhere, and one too large.
  write_file(w.home() / "planted", "op=send\nto=beta\ntoken=" + w.token("alpha") + "\n\nx");
  fs::create_symlink(w.home() / "planted", out / "1-5.req");
  write_file(out / "1-6.req", "op=send\nto=beta\ntoken=" + w.token("alpha") + "\n\n" +
                                  std::string(bus_request_limit, 'x'));
  // Not requests at all: left where they are.
  write_file(out / "1-7.REQ", "op=list\n\n");
  write_file(out / "1-8.tmp", "op=list\n\n");

  w.pass();
  for (const char* id : {"1-1", "1-2", "1-3", "1-4"})
    EXPECT_EQ(w.reply("alpha", id).value_or("(none)"), refused) << id;
  EXPECT_EQ(w.reply("alpha", "1-5").value_or("(none)"),
            "error\n" + std::string(bus_not_regular_text) + "\n");
  EXPECT_EQ(w.reply("alpha", "1-6").value_or("(none)"),
            "error\n" + std::string(bus_too_large_text) + "\n");
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(out)) left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"1-7.REQ", "1-8.tmp"}));
  std::vector<std::string> replies;
  for (const auto& e : fs::directory_iterator(w.bus("alpha") / "in"))
    replies.push_back(e.path().filename().string());
  EXPECT_EQ(replies.size(), 6u);
  EXPECT_EQ(read_file(w.home() / "planted").substr(0, 8), "op=send\n");  // the link's target stays

  EXPECT_TRUE(w.terminal.typed().empty());
  EXPECT_EQ(w.sent_count("alpha"), 0u);
  EXPECT_FALSE(w.pending_on("beta"));
}

// A folder named as a request cannot be deleted like a request file: it is answered once and
// then left where it is, with what it holds; a request file of the same name later is served.
TEST(BusService, AFolderNamedAsARequestIsAnsweredOnceAndLeftAlone) {
  BusWorld w({{"alpha", Agent::codex}, {"beta", Agent::codex}}, {{"alpha", "beta"}});
  w.open("alpha");
  const fs::path out = w.bus("alpha") / "out";
  write_file(out / "2-1.req" / "inside", "kept");
  w.pass();
  EXPECT_EQ(w.reply("alpha", "2-1").value_or("(none)"),
            "error\n" + std::string(bus_not_regular_text) + "\n");
  fs::remove(w.bus("alpha") / "in" / "2-1.txt");
  for (int i = 0; i < 3; ++i) w.pass();
  EXPECT_FALSE(w.reply("alpha", "2-1"));
  EXPECT_EQ(read_file(out / "2-1.req" / "inside"), "kept");

  fs::remove_all(out / "2-1.req");
  w.request("alpha", "2-1", "list", "", "");
  EXPECT_EQ(w.await_reply("alpha", "2-1").substr(0, 3), "ok\n");
}

TEST(BusService, ClaudeTargetAnswersThroughItsTurnFile) {
  BusWorld w = three();
  w.open("alpha");
  w.open("beta");
  w.request("alpha", "1-1", "send", "beta", "what is 2+2?");
  ASSERT_EQ(w.await_reply("alpha", "1-1").substr(0, 3), "ok\n");
  // Nothing yet: a wait for beta stays open until the turn file comes.
  w.request("alpha", "1-2", "wait", "beta", "");
  w.pass();
  EXPECT_FALSE(w.reply("alpha", "1-2"));
  write_file(w.turn_file("beta"), "\xEF\xBB\xBF{\"last_assistant_message\":\"  four  \"}");
  const std::string reply = w.await_reply("alpha", "1-2");
  EXPECT_TRUE(reply.starts_with("ok\n@beta finished (")) << reply;
  EXPECT_TRUE(reply.ends_with("s):\nfour\n")) << reply;
  EXPECT_FALSE(fs::exists(w.turn_file("beta")));
  EXPECT_FALSE(w.pending_on("beta"));
  {
    std::lock_guard lock(w.app().bus.mutex);
    const auto& log = w.app().bus.value.link_logs.at("link-1");
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[1].dir, "from");
  }
  EXPECT_EQ(events_named(w, "link-flow").back(), (Json{{"link_id", "link-1"}, {"dir", "from"}}));
  // A turn file that holds no answer still ends the turn.
  w.request("alpha", "1-3", "ask", "beta", "again", std::nullopt, "30");
  w.pass();
  write_file(w.turn_file("beta"), "{\"last_assistant_message\": 4}");
  const std::string empty = w.await_reply("alpha", "1-3");
  EXPECT_TRUE(empty.ends_with("s):\n(no text)\n")) << empty;
}

TEST(BusService, ScreenTargetAnswersWhenItHasBeenQuietAndLongAnswersAreCut) {
  BusWorld w({{"alpha", Agent::codex}, {"beta", Agent::gemini}}, {{"alpha", "beta"}});
  w.open("alpha");
  // beta prints its answer a second after the message, then stays quiet.
  const std::string long_answer(1600, 'z');  // 20 rows of the 80 × 24 screen
  w.open("beta",
         sh("read -r l; sleep 1; printf '%s\\n' 'first row' '" + long_answer + "'; exec sleep 60"));
  w.request("alpha", "1-1", "ask", "beta", "go", std::nullopt, "60");
  const std::string reply = w.await_reply("alpha", "1-1", 20s);
  ASSERT_TRUE(reply.starts_with("ok\n@beta stopped (")) << reply;
  EXPECT_NE(reply.find("s); approximate, read from its screen:\n"), std::string::npos) << reply;
  // The screen holds the paste's echo and the rows; the whole of it went to a file.
  const std::size_t note = reply.find("\n[cut here; full answer in ");
  ASSERT_NE(note, std::string::npos) << reply;
  const std::string file = reply.substr(note + 27, reply.size() - note - 27 - 2);
  EXPECT_TRUE(file.starts_with((w.bus("alpha") / "answer-beta-").string())) << file;
  EXPECT_TRUE(file.ends_with(".md"));
  const std::string whole = read_file(file);
  EXPECT_NE(whole.find("first row\n"), std::string::npos);
  EXPECT_EQ(whole.find(long_answer.substr(0, 80)) != std::string::npos, true);
  // The shown text is 1,500 characters of the screen's bottom.
  const std::size_t head = reply.find("screen:\n") + 8;
  EXPECT_EQ(note - head, 1500u);
}

TEST(BusService, WaitsEndWithOutcomesStillWorkingOrNothingPending) {
  BusWorld w = three();
  w.open("alpha");
  w.open("beta");
  w.open("gamma");
  w.request("alpha", "1-1", "wait", "", "");
  EXPECT_EQ(w.await_reply("alpha", "1-1"),
            "ok\nNothing pending: no linked agent is working on a request from you.\n");
  w.request("alpha", "1-2", "wait", "beta gamma", "");
  EXPECT_EQ(w.await_reply("alpha", "1-2"),
            "ok\nNothing pending: @beta, @gamma is not working on a request from you.\n");
  w.request("alpha", "1-3", "wait", "nobody", "");
  EXPECT_EQ(w.await_reply("alpha", "1-3"),
            "error\nNo linked agent named @nobody. Linked: @beta, @gamma.\n");

  // Messages to both; a wait of the least max (5 s, so 2 s) runs out while both work.
  w.request("alpha", "2-1", "send", "beta", "b?");
  w.request("alpha", "2-2", "send", "gamma", "g?");
  w.pass();
  w.request("alpha", "2-3", "wait", "", "", std::nullopt, "1");
  w.pass();
  EXPECT_FALSE(w.reply("alpha", "2-3"));
  const std::string still = w.await_reply("alpha", "2-3");
  EXPECT_TRUE(still.starts_with("ok\nStill working: @beta (2s), @gamma (2s).") ||
              still.starts_with("ok\nStill working: @beta (3s), @gamma (3s)."))
      << still;
  EXPECT_TRUE(still.ends_with(". Run `kivo wait` again to keep waiting.\n")) << still;

  // gamma asks its user: the waiter hears it once; beta answers; a wait for beta gets only
  // beta's answer, the next wait the news of gamma.
  {
    std::lock_guard lock(w.app().task_statuses.mutex);
    w.app().task_statuses.value["gamma"] = "waiting";
  }
  write_file(w.turn_file("beta"), "{\"last_assistant_message\":\"b!\"}");
  w.pass();
  w.pass();
  w.request("alpha", "3-1", "wait", "beta", "");
  const std::string only_beta = w.await_reply("alpha", "3-1");
  EXPECT_TRUE(only_beta.starts_with("ok\n@beta finished (")) << only_beta;
  EXPECT_TRUE(only_beta.ends_with("s):\nb!\n")) << only_beta;
  w.request("alpha", "3-2", "wait", "", "");
  EXPECT_EQ(w.await_reply("alpha", "3-2"),
            "ok\n@gamma is waiting for the user (a question or a permission in its terminal); it "
            "goes on once the user answers.\n");
  EXPECT_TRUE(w.pending_on("gamma"));

  // gamma's terminal closes while a wait is open: answered in the same pass.
  w.request("alpha", "4-1", "wait", "gamma", "", std::nullopt, "60");
  w.pass();
  EXPECT_FALSE(w.reply("alpha", "4-1"));
  w.close("gamma");
  w.pass();
  EXPECT_EQ(w.reply("alpha", "4-1").value_or("(none)"),
            "ok\n@gamma's terminal was closed before it answered.\n");
}

TEST(BusService, TwoOutcomesComeTogetherAndTurnFilesNobodyAwaitsAreDeleted) {
  BusWorld w({{"alpha", Agent::codex}, {"beta", Agent::claude}, {"gamma", Agent::claude}},
             {{"alpha", "beta"}, {"alpha", "gamma"}});
  w.open("alpha");
  w.open("beta");
  w.open("gamma");
  write_file(w.turn_file("alpha"), "{}");  // nobody awaits alpha
  w.request("alpha", "1-1", "send", "beta", "1");
  w.request("alpha", "1-2", "send", "gamma", "2");
  w.pass();
  EXPECT_FALSE(fs::exists(w.turn_file("alpha")));
  write_file(w.turn_file("beta"), "{\"last_assistant_message\":\"one\"}");
  write_file(w.turn_file("gamma"), "{\"last_assistant_message\":\"two\"}");
  w.request("alpha", "1-3", "wait", "", "");
  const std::string both = w.await_reply("alpha", "1-3");
  const std::size_t gap = both.find("\n\n@");
  ASSERT_NE(gap, std::string::npos) << both;
  EXPECT_TRUE(both.substr(0, gap).ends_with("):\none")) << both;
  EXPECT_TRUE(both.substr(gap + 2).starts_with("@gamma finished (")) << both;
}

// The pass lists a task's "out" folder and sweeps the turn files again only once they changed
// or a wait ended: a request that comes just after a listing, within the same second, is served
// by the next pass; so are a request and turn files nobody awaits that come once the folders
// have long looked the same; and the turn file of a task goes once its wait ended.
TEST(BusService, WhatComesIntoFoldersThatLookedUnchangedIsStillSeen) {
  BusWorld w({{"alpha", Agent::codex}, {"beta", Agent::claude}, {"gamma", Agent::gemini}},
             {{"alpha", "beta"}, {"alpha", "gamma"}});
  const std::string listed = "ok\n@beta (Claude Code): idle\n@gamma (Gemini CLI): idle\n";
  auto settle = [] {
    std::this_thread::sleep_for(std::chrono::nanoseconds(folder_settled_ns) + 200ms);
  };
  w.open("alpha");
  w.open("beta");
  w.open("gamma");
  w.request("alpha", "1-1", "list", "", "");
  w.pass();
  EXPECT_EQ(w.reply("alpha", "1-1").value_or("(none)"), listed);
  w.pass();  // lists the emptied folder
  w.request("alpha", "1-2", "list", "", "");
  write_file(w.turn_file("beta"), "{}");
  w.pass();
  EXPECT_EQ(w.reply("alpha", "1-2").value_or("(none)"), listed);
  EXPECT_FALSE(fs::exists(w.turn_file("beta")));

  // gamma answers from its screen: its turn file stays while alpha awaits it.
  w.request("alpha", "1-3", "send", "gamma", "hello");
  EXPECT_EQ(w.await_reply("alpha", "1-3"), "ok\nSent to @gamma. Run `kivo wait` for the answer.\n");
  write_file(w.turn_file("gamma"), "{}");
  w.pass();
  EXPECT_TRUE(fs::exists(w.turn_file("gamma")));

  // Once the folders' times are settled, passes no longer list them; what comes is still seen.
  settle();
  w.pass();
  w.pass();
  w.request("alpha", "2-1", "list", "", "");
  write_file(w.turn_file("beta"), "{}");
  write_file(w.turn_file("alpha"), "{}");
  w.pass();
  EXPECT_EQ(w.reply("alpha", "2-1").value_or("(none)"),
            "ok\n@beta (Claude Code): idle\n@gamma (Gemini CLI): working on your request\n");
  EXPECT_FALSE(fs::exists(w.turn_file("beta")));
  EXPECT_FALSE(fs::exists(w.turn_file("alpha")));
  EXPECT_TRUE(fs::exists(w.turn_file("gamma")));

  // gamma's ask ends (as when its answer is taken) with its folder settled and unchanged.
  settle();
  w.pass();
  {
    std::lock_guard lock(w.app().bus.mutex);
    w.app().bus.value.pending_asks.erase("gamma");
  }
  w.pass();
  EXPECT_FALSE(fs::exists(w.turn_file("gamma")));
}

TEST(BusTraffic, ALinkLogKeepsItsLatestSixtyEntriesAndCountsWholeMessages) {
  DesktopFixture f;
  for (int i = 1; i <= 61; ++i) {
    // 1,000 characters, accented ones among them: 250 tokens, 600 of them kept.
    std::string text = "#" + std::to_string(i) + " ";
    while (utf8_chars(text) < 1000) text += "é";
    append_link_log(f.app(), "link-1", i % 2 ? "to" : "from", text);
  }
  std::lock_guard lock(f.app().bus.mutex);
  const auto& log = f.app().bus.value.link_logs.at("link-1");
  ASSERT_EQ(log.size(), 60u);
  EXPECT_TRUE(log.front().text.starts_with("#2 "));
  EXPECT_TRUE(log.back().text.starts_with("#61 "));
  EXPECT_EQ(log.back().dir, "to");
  EXPECT_EQ(utf8_chars(log.back().text), 600u);
  EXPECT_EQ(log.back().tokens, 250u);
  EXPECT_EQ(f.app().bus.value.link_counters.at("link-1").msgs, 61u);
  EXPECT_EQ(f.app().bus.value.link_counters.at("link-1").tokens, 61u * 250u);
}

TEST(BusService, WslTaskIsServedThroughItsWindowsSidePathAndNamesItsAnswerFileInside) {
  kivo::test::WslStandin wsl;
  const fs::path home = wsl.add_distro("KivoBus");
  const core::Location at = core::Location::wsl("KivoBus", "/src/shop");
  core::AppState state;
  core::Project p;
  p.id = "p1";
  p.location = at;
  state.projects.push_back(p);
  for (const char* id : {"alpha", "beta"}) {
    core::Task t;
    t.id = id;
    t.title = id;
    t.project_id = "p1";
    t.agent = Agent::codex;
    t.started = true;
    t.created_at = id[0] == 'a' ? 1 : 2;
    state.tasks.push_back(t);
  }
  state.links.push_back(core::Link{"link-1", "alpha", "beta"});
  TerminalFixture f(state);
  std::map<std::string, std::string> tokens;
  for (const char* id : {"alpha", "beta"}) {
    ASSERT_TRUE(core::install_kivo_command(at, id).ok());
    auto bus = core::task_bus_dir(at, id);
    auto turns = core::task_turns_file(at, id);
    ASSERT_TRUE(bus.ok() && turns.ok());
    EXPECT_TRUE(bus->openable.starts_with("\\\\wsl")) << bus->openable;
    tokens[id] = make_bus_token();
    std::lock_guard lock(f.app().bus.mutex);
    f.app().bus.value.registrations[id] =
        BusRegistration{bus->inside, bus->openable, turns->openable, at, tokens[id]};
  }
  ASSERT_TRUE(f.start("term-beta", echo_agent(), std::string("beta")).status.ok());
  {
    std::lock_guard lock(f.app().agent_terminals.mutex);
    f.app().agent_terminals.value["alpha"] = AgentTerminal{"term-alpha", 1};
  }
  RecordingTerminal terminal;
  const fs::path bus = home / ".kivo/bus/alpha";
  write_file(bus / "out/1-1.req",
             "op=ask\nto=beta\ntoken=" + tokens["alpha"] + "\nmax=60\n\nwhat?");
  service_link_bus(f.app(), terminal);
  ASSERT_EQ(terminal.typed().size(), 1u);
  // Codex in WSL answers through its turn file (its notify command's payload).
  const std::string answer(2000, 'w');
  write_file(home / ".kivo/bus/turns/beta.json",
             "{\"last-assistant-message\":\"" + answer + "\",\"last_assistant_message\":\"no\"}");
  service_link_bus(f.app(), terminal);
  ASSERT_TRUE(fs::exists(bus / "in/1-1.txt"));
  const std::string reply = read_file(bus / "in/1-1.txt");
  EXPECT_TRUE(reply.starts_with("ok\n@beta finished (0s):\n" + answer.substr(0, 1500) +
                                "\n[cut here; full answer in " +
                                core::task_bus_dir(at, "alpha")->inside + "/answer-beta-"))
      << reply;
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(bus))
    if (e.path().filename().string().starts_with("answer-beta-")) files.push_back(e.path());
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(read_file(files[0]), answer);
  EXPECT_NE(reply.find(files[0].filename().string() + "]\n"), std::string::npos) << reply;
}

}  // namespace
}  // namespace kivo::desktop
