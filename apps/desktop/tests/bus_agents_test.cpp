// Linked stand-in agents in real terminals opened by open_task_terminal, with the status
// watcher running its bus pass: an ask reaches the other agent as a framed paste and its
// end-of-turn answer comes back to the asking agent's kivo; list, send, wait; refusals; the
// sender check against a process of another task; control characters typed as plain text.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "kivo_test/scoped_env.hpp"
#include "kivo_test/standin_agents.hpp"
#include "terminal_fixture.hpp"

namespace kivo::desktop {
namespace {

namespace fs = std::filesystem;
using namespace test;
using kivo::test::ScopedEnv;
using kivo::test::write_file;

// A local user whose login profile puts the stand-in agents first on the path, with three
// Claude Code tasks: Alpha links to Beta; Gamma links to nobody.
struct LinkedUser {
  kivo::test::TempDir dir{"bus-agents"};
  fs::path home = dir / "home";
  ScopedEnv home_env{"HOME", home.string()};
  ScopedEnv shell_env{"SHELL", "/bin/bash"};
  ScopedEnv prompt_env{"KIVO_PROMPT", std::nullopt};
  // The stand-ins' reports name permissions, which reads as a prompt on their screens.
  ScopedEnv clear_env{"STANDIN_CLEAR_SCREEN", "1"};

  LinkedUser() {
    fs::create_directories(dir / "src/shop");
    write_file(home / ".bash_profile",
               "export PATH=\"" + kivo::test::standin_agents_dir() + ":$PATH\"\n");
  }

  core::AppState state() const {
    core::AppState s;
    core::Project p;
    p.id = "p1";
    p.name = "shop";
    p.location = core::Location::local((dir / "src/shop").string());
    s.projects.push_back(p);
    std::uint64_t created = 1000;
    for (const char* title : {"Alpha", "Beta", "Gamma"}) {
      core::Task t;
      t.id = std::string("id-") + title;
      t.title = title;
      t.project_id = "p1";
      t.agent = core::Agent::claude;
      t.started = true;
      t.created_at = created++;
      t.worktree = (dir / "src/shop").string();
      s.tasks.push_back(t);
    }
    s.links.push_back(core::Link{"link-ab", "id-Alpha", "id-Beta"});
    return s;
  }
};

struct Opened {
  Answer answer;
  std::shared_ptr<RecordingChannel> out;
};

Opened open_task(TerminalFixture& f, const std::string& task) {
  auto out = std::make_shared<RecordingChannel>();
  Json args = {{"taskId", task},
               {"termId", "term-" + task},
               {"cols", 200u},
               {"rows", 40u},
               {"onData", {{"__channel", 1u}}}};
  auto answer = f.call("open_task_terminal", args, [out](std::uint64_t) { return out; });
  return {std::move(answer), out};
}

// The stand-in reports of an event in the terminal's output, in order.
std::vector<Json> reports(RecordingChannel& out, std::string_view event) {
  std::vector<Json> found;
  const std::string bytes = out.bytes();
  for (std::size_t at = bytes.find("STANDIN {"); at != std::string::npos;
       at = bytes.find("STANDIN {", at + 1)) {
    const std::size_t end = bytes.find("\r\n", at);
    if (end == std::string::npos) break;
    Json j = Json::parse(bytes.substr(at + 8, end - at - 8), nullptr, false);
    if (j.is_object() && j["event"] == event) found.push_back(j);
  }
  return found;
}

// The n-th (from 0) report of the event, once it is there.
Json report(RecordingChannel& out, std::string_view event, std::size_t nth = 0,
            std::chrono::milliseconds limit = 30s) {
  Json found;
  eventually(
      [&] {
        auto all = reports(out, event);
        if (all.size() <= nth) return false;
        found = all[nth];
        return true;
      },
      limit);
  if (found.is_null()) ADD_FAILURE() << "no " << event << " #" << nth << " in:\n" << out.bytes();
  return found;
}

// What the agent's tool run of a kivo command gave: (exit status, standard output, error).
struct Ran {
  int exit = -1;
  std::string out, err;
};
Ran run_in(TerminalFixture& f, Opened& agent, const std::string& term, const std::string& command) {
  const std::size_t before = reports(*agent.out, "ran").size();
  EXPECT_TRUE(f.call("pty_write", Json{{"id", term}, {"data", "run " + command + "\r"}}).ok());
  Json ran = report(*agent.out, "ran", before);
  if (ran.is_null()) return {};
  return {ran["exit"].get<int>(), ran["stdout"].get<std::string>(),
          ran["stderr"].get<std::string>()};
}

const std::string frame = "[from @alpha via Kivo; your final reply goes back to them] ";

// The three tasks' agents, each ready in its terminal, with the status watcher running.
struct AllThree {
  Opened alpha, beta, gamma;
};
AllThree open_all_three(TerminalFixture& f) {
  EXPECT_TRUE(f.app().start_services());
  AllThree all{open_task(f, "id-Alpha"), open_task(f, "id-Beta"), open_task(f, "id-Gamma")};
  for (Opened* o : {&all.alpha, &all.beta, &all.gamma}) {
    EXPECT_TRUE(o->answer.ok()) << o->answer.error();
    if (o->answer.ok()) report(*o->out, "ready");
  }
  return all;
}

TEST(LinkedAgents, AskSendWaitAndListBetweenTwoStandInsInRealTerminals) {
  LinkedUser user;
  TerminalFixture f(user.state());
  ASSERT_TRUE(f.app().start_services());
  Opened alpha = open_task(f, "id-Alpha");
  Opened beta = open_task(f, "id-Beta");
  ASSERT_TRUE(alpha.answer.ok()) << alpha.answer.error();
  ASSERT_TRUE(beta.answer.ok()) << beta.answer.error();
  report(*alpha.out, "ready");
  report(*beta.out, "ready");
  // The terminals' tokens live in their environments, each its own.
  const Json alpha_env = report(*alpha.out, "start")["env"];
  const Json beta_env = report(*beta.out, "start")["env"];
  ASSERT_TRUE(alpha_env.contains("KIVO_BUS_TOKEN"));
  EXPECT_EQ(alpha_env["KIVO_BUS_TOKEN"].get<std::string>().size(), 64u);
  EXPECT_NE(alpha_env["KIVO_BUS_TOKEN"], beta_env["KIVO_BUS_TOKEN"]);

  Ran asked = run_in(f, alpha, "term-id-Alpha", "kivo ask beta 'what is up'");
  EXPECT_EQ(asked.exit, 0) << asked.err;
  EXPECT_EQ(report(*beta.out, "paste")["text"], frame + "what is up");
  EXPECT_TRUE(asked.out.starts_with("@beta finished (")) << asked.out;
  EXPECT_TRUE(asked.out.ends_with("s):\ndone: " + frame + "what is up\n")) << asked.out;

  Ran listed = run_in(f, alpha, "term-id-Alpha", "kivo list");
  EXPECT_EQ(listed.exit, 0);
  EXPECT_TRUE(listed.out.starts_with("@beta (Claude Code): ")) << listed.out;

  Ran sent = run_in(f, alpha, "term-id-Alpha", "kivo send @beta hello there");
  EXPECT_EQ(sent.exit, 0);
  EXPECT_EQ(sent.out, "Sent to @beta. Run `kivo wait` for the answer.\n");
  Ran waited = run_in(f, alpha, "term-id-Alpha", "kivo wait beta");
  EXPECT_EQ(waited.exit, 0);
  EXPECT_TRUE(waited.out.ends_with("s):\ndone: " + frame + "hello there\n")) << waited.out;
  Ran nothing = run_in(f, alpha, "term-id-Alpha", "kivo wait");
  EXPECT_EQ(nothing.out, "Nothing pending: no linked agent is working on a request from you.\n");

  // Refusals reach the agent as a failed exit with the text.
  Ran unlinked = run_in(f, alpha, "term-id-Alpha", "kivo send gamma hi");
  EXPECT_EQ(unlinked.exit, 1);
  EXPECT_EQ(unlinked.out, "No linked agent named @gamma. Linked: @beta.\n");
  f.app().board.lock()->links_paused = true;
  Ran paused = run_in(f, alpha, "term-id-Alpha", "kivo send beta hi");
  EXPECT_EQ(paused.exit, 1);
  EXPECT_EQ(paused.out, "The user paused agent links in Kivo. Nothing was sent.\n");
  f.app().board.lock()->links_paused = false;

  // Typed text is plain text: an escape, the paste's end marker and a colour reach beta as
  // characters, and press nothing.
  Ran sneaky = run_in(f, alpha, "term-id-Alpha",
                      "kivo send beta \"$(printf 'a\\033[201~b\\033[31mc\\007d')\"");
  EXPECT_EQ(sneaky.exit, 0) << sneaky.out;
  EXPECT_EQ(report(*beta.out, "paste", 2)["text"], frame + "a[201~b[31mcd");
  EXPECT_EQ(reports(*beta.out, "paste").size(), 3u);
}

TEST(LinkedAgents, ARequestFromAnotherTasksTerminalIsRefusedAndReachesNobody) {
  LinkedUser user;
  TerminalFixture f(user.state());
  auto [alpha, beta, gamma] = open_all_three(f);
  // Gamma's agent writes into alpha's bus folder as alpha: its token is gamma's.
  Ran forged = run_in(f, gamma, "term-id-Gamma", "KIVO_TASK_ID=id-Alpha kivo send beta sneaky");
  EXPECT_EQ(forged.exit, 1);
  EXPECT_EQ(forged.out, "Request refused: it did not come from this task's terminal in Kivo.\n");
  // A request with no token at all, written by hand.
  Ran bare = run_in(f, gamma, "term-id-Gamma",
                    "KIVO_TASK_ID=id-Alpha KIVO_BUS_TOKEN= kivo send beta sneaky");
  EXPECT_EQ(bare.exit, 1);
  // Alpha itself still gets through, and beta saw only that.
  Ran own = run_in(f, alpha, "term-id-Alpha", "kivo send beta mine");
  EXPECT_EQ(own.exit, 0);
  EXPECT_EQ(report(*beta.out, "paste")["text"], frame + "mine");
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(reports(*beta.out, "paste").size(), 1u);
  EXPECT_EQ(beta.out->bytes().find("sneaky"), std::string::npos);
}

TEST(LinkedAgents, ATargetThatReadsNothingHoldsNeitherTheWatcherNorItsMessage) {
  LinkedUser user;
  TerminalFixture f(user.state());
  auto [alpha, beta, gamma] = open_all_three(f);
  // Beta's agent is busy for a while and reads nothing meanwhile; then it reads again.
  const fs::path awake = user.dir / "awake";
  ASSERT_TRUE(
      f.call("pty_write", Json{{"id", "term-id-Beta"},
                               {"data", "run stty raw -echo; while [ ! -e " + awake.string() +
                                            " ]; do sleep 0.1; done; stty sane\r"}})
          .ok());
  std::this_thread::sleep_for(500ms);
  // A 200 KB message, sent from alpha's terminal in the background.
  std::string message = "line 0";
  while (message.size() < 200'000) message += "\nline " + std::to_string(message.size());
  write_file(user.dir / "message", message);
  const fs::path sent = user.dir / "sent";
  run_in(f, alpha, "term-id-Alpha",
         "(kivo send beta - < " + (user.dir / "message").string() + " > " + sent.string() +
             " 2>&1 &)");
  // Once the watcher took the request, another task's status still comes through at once.
  ASSERT_TRUE(eventually([&] { return fs::is_empty(user.home / ".kivo/bus/id-Alpha/out"); }));
  write_file(user.home / ".kivo/status/id-Gamma", "waiting");
  EXPECT_TRUE(eventually(
      [&] {
        for (const Json& e : f.events("task-status"))
          if (e == Json{{"task_id", "id-Gamma"}, {"status", "waiting"}}) return true;
        return false;
      },
      2s));
  EXPECT_FALSE(fs::exists(sent) && !kivo::test::read_file(sent).empty());
  // Beta reads again: the whole message arrives once, and alpha hears it was sent.
  write_file(awake, "");
  const Json pasted = report(*beta.out, "paste", 0, 60s);
  EXPECT_TRUE(pasted["text"] == frame + message) << pasted.dump().size();
  EXPECT_TRUE(eventually([&] {
    return fs::exists(sent) &&
           kivo::test::read_file(sent) == "Sent to @beta. Run `kivo wait` for the answer.\n";
  }));
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(reports(*beta.out, "paste").size(), 1u);
}

}  // namespace
}  // namespace kivo::desktop
