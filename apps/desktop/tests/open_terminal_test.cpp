// open_task_terminal and open_shell on real terminals: a local Claude Code task runs the
// stand-in claude through the user's login shell, its hooks write the status file, the task is
// marked started while its terminal runs and resumes on the next open; what a task terminal
// writes on disk, and the plain shells.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "kivo/core/board/lookups.hpp"
#include "kivo/core/hooks/cli_scripts.hpp"
#include "kivo_test/scoped_durations.hpp"
#include "kivo_test/scoped_env.hpp"
#include "kivo_test/standin_agents.hpp"
#include "kivo_test/wsl_standin_fixture.hpp"
#include "terminal_fixture.hpp"

namespace kivo::desktop {
namespace {

namespace fs = std::filesystem;
using namespace test;
using kivo::test::read_file;
using kivo::test::ScopedEnv;
using kivo::test::write_file;

// Quotes, new lines, "$", backquotes, a command substitution and a leading "-".
const std::string tricky_prompt =
    "-n \"fix\" the 'login'\nline two $HOME `touch pwned1` $(touch pwned2)";

const char* task_id = "0b7c3a52-91de-4c43-a6f5-2f6d1c9e8e11";

// A local user whose login profile puts the stand-in agents (and a stand-in npm that notes
// where it ran) first on the path, with one project and its tasks.
struct LocalUser {
  kivo::test::TempDir dir{"open-term"};
  fs::path home = dir / "home";
  fs::path worktree = dir / "kivo/shop/fix-login/shop";
  ScopedEnv home_env{"HOME", home.string()};
  ScopedEnv shell_env{"SHELL", "/bin/bash"};
  ScopedEnv prompt_env{"KIVO_PROMPT", std::nullopt};

  LocalUser() {
    fs::create_directories(worktree);
    write_file(worktree / "package.json", "{}");
    write_file(dir / "bin/npm", "#!/bin/sh\necho \"$PWD $*\" >> \"$HOME/npm-ran\"\n");
    ::chmod((dir / "bin/npm").c_str(), 0755);
    write_file(home / ".bash_profile", "export PATH=\"" + kivo::test::standin_agents_dir() + ":" +
                                           (dir / "bin").string() + ":$PATH\"\n");
  }

  core::AppState state(core::Agent agent) const {
    core::AppState s;
    core::Project p;
    p.id = "p1";
    p.name = "shop";
    p.location = core::Location::local((dir / "src/shop").string());
    s.projects.push_back(p);
    s.tasks.push_back(task(task_id, agent));
    return s;
  }
  core::Task task(const std::string& id, core::Agent agent) const {
    core::Task t;
    t.id = id;
    t.project_id = "p1";
    t.agent = agent;
    t.port = 3107;
    t.branch = "kivo/fix-login";
    t.worktree = worktree.string();
    t.prompt = tricky_prompt;
    t.own_session = true;
    t.install_deps = true;
    return t;
  }
  std::string status() const {
    fs::path p = home / ".kivo/status" / task_id;
    return fs::exists(p) ? read_file(p) : "(none)";
  }
};

// The page side of one open: the channel its output reaches.
struct Opened {
  Answer answer;
  std::shared_ptr<RecordingChannel> out;
};

Opened open_task(TerminalFixture& f, const std::string& term, const std::string& task = task_id) {
  auto out = std::make_shared<RecordingChannel>();
  Json args = {{"taskId", task},
               {"termId", term},
               {"cols", 120u},
               {"rows", 30u},
               {"onData", {{"__channel", 1u}}}};
  auto answer = f.call("open_task_terminal", args, [out](std::uint64_t) { return out; });
  return {std::move(answer), out};
}

Opened open_shell(TerminalFixture& f, const std::string& term, Json task) {
  auto out = std::make_shared<RecordingChannel>();
  Json args = {{"projectId", "p1"}, {"taskId", task}, {"termId", term},
               {"cols", 80u},       {"rows", 24u},    {"onData", {{"__channel", 1u}}}};
  auto answer = f.call("open_shell", args, [out](std::uint64_t) { return out; });
  return {std::move(answer), out};
}

// The n-th (from 0) stand-in report of an event in the terminal's output, once it is there.
Json report(RecordingChannel& out, std::string_view event, int nth = 0) {
  Json found;
  eventually([&] {
    const std::string bytes = out.bytes();
    int seen = 0;
    for (std::size_t at = bytes.find("STANDIN {"); at != std::string::npos;
         at = bytes.find("STANDIN {", at + 1)) {
      const std::size_t end = bytes.find("\r\n", at);
      if (end == std::string::npos) break;
      Json j = Json::parse(bytes.substr(at + 8, end - at - 8), nullptr, false);
      if (j.is_object() && j["event"] == event && seen++ == nth) {
        found = j;
        return true;
      }
    }
    return false;
  });
  if (found.is_null()) ADD_FAILURE() << "no " << event << " report in:\n" << out.bytes();
  return found;
}

void type(TerminalFixture& f, const std::string& term, const std::string& line) {
  ASSERT_TRUE(f.call("pty_write", Json{{"id", term}, {"data", line + "\r"}}).ok());
}

bool started_in_memory(TerminalFixture& f) {
  auto board = f.app().board.lock();
  return core::find_task(board.state(), task_id)->started;
}

TEST(OpenTaskTerminal, LocalClaudeTaskRunsWithItsPromptHooksAndIsMarkedStartedThenResumes) {
  LocalUser user;
  kivo::test::ScopedDurations d;
  d->agent_started_after = std::chrono::milliseconds(300);
  TerminalFixture f(user.state(core::Agent::claude));
  const std::string settings =
      (user.home / ".kivo/settings" / (std::string(task_id) + ".json")).string();
  {
    auto first = open_task(f, "term-1");
    ASSERT_TRUE(first.answer.ok()) << first.answer.error();
    Json started = report(*first.out, "start");
    EXPECT_EQ(started["args"],
              (Json{"--session-id", task_id, "--settings", settings, "--", tricky_prompt}));
    EXPECT_EQ(started["prompt"], tricky_prompt);
    EXPECT_FALSE(started["env"].contains("KIVO_PROMPT"));
    EXPECT_EQ(started["env"]["KIVO_TASK_ID"], task_id);
    EXPECT_EQ(started["cwd"], user.worktree.string());
    EXPECT_EQ(read_file(user.home / "npm-ran"), user.worktree.string() + " install\n");
    // Claude Code's status comes from its file alone: no activity record.
    EXPECT_FALSE(f.activity(task_id));
    {
      std::lock_guard lock(f.app().status_files.mutex);
      EXPECT_EQ(f.app().status_files.value.at(task_id), user.home / ".kivo/status" / task_id);
    }
    {
      std::lock_guard lock(f.app().bus.mutex);
      EXPECT_EQ(f.app().bus.value.registrations.at(task_id).bus_dir,
                (user.home / ".kivo/bus" / task_id).string());
    }
    EXPECT_EQ(read_file(user.home / ".kivo/bin/kivo"), core::kivo_script_text());

    type(f, "term-1", "start");
    report(*first.out, "done", 0);
    EXPECT_EQ(user.status(), "working");
    type(f, "term-1", "ask permission_prompt");
    report(*first.out, "done", 1);
    EXPECT_EQ(user.status(), "waiting");
    type(f, "term-1", "end done");
    report(*first.out, "done", 2);
    EXPECT_EQ(user.status(), "done");

    // Still open after the wait: the task is started, in memory and in state.json.
    EXPECT_TRUE(eventually([&] { return started_in_memory(f); }));
    EXPECT_TRUE(eventually([&] {
      return fs::exists(f.state_path()) &&
             read_file(f.state_path()).find("\"started\": true") != std::string::npos;
    })) << (fs::exists(f.state_path()) ? read_file(f.state_path()) : "");
    // The agent ends, then the shell it leaves behind.
    type(f, "term-1", "exit");
    report(*first.out, "done", 3);
    type(f, "term-1", "exit");
  }
  ASSERT_TRUE(eventually([&] { return !f.registered("term-1"); }));
  fs::remove(user.home / "npm-ran");

  auto again = open_task(f, "term-2");
  ASSERT_TRUE(again.answer.ok()) << again.answer.error();
  Json resumed = report(*again.out, "start");
  EXPECT_EQ(resumed["args"], (Json{"--resume", task_id, "--settings", settings}));
  EXPECT_FALSE(fs::exists(user.home / "npm-ran"));
  for (const char* name : {"pwned1", "pwned2"}) {
    EXPECT_FALSE(fs::exists(user.worktree / name));
    EXPECT_FALSE(fs::exists(user.home / name));
  }
}

TEST(OpenTaskTerminal, ATerminalThatEndsBeforeTheWaitLeavesTheTaskNotStarted) {
  LocalUser user;
  kivo::test::ScopedDurations d;
  d->agent_started_after = std::chrono::milliseconds(1500);
  TerminalFixture f(user.state(core::Agent::claude));
  auto opened = open_task(f, "term-1");
  ASSERT_TRUE(opened.answer.ok()) << opened.answer.error();
  report(*opened.out, "start");
  type(f, "term-1", "exit");
  report(*opened.out, "done");
  type(f, "term-1", "exit");
  ASSERT_TRUE(eventually([&] { return !f.registered("term-1"); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(2000));
  EXPECT_FALSE(started_in_memory(f));
}

// The agent itself must run at the end of the wait: one that is not installed ("command not
// found", exit 127) or that ends early leaves the login shell open, and the task unstarted, so
// the next open sends its prompt again instead of resuming.
TEST(OpenTaskTerminal, AnAgentThatIsMissingOrEndsBeforeTheWaitLeavesTheTaskNotStarted) {
  LocalUser user;
  kivo::test::ScopedDurations d;
  d->agent_started_after = std::chrono::milliseconds(2000);
  TerminalFixture f(user.state(core::Agent::gemini));
  const std::string profile = read_file(user.home / ".bash_profile");

  write_file(user.home / ".bash_profile", "");  // no agents on the path
  auto missing = open_task(f, "term-1");
  ASSERT_TRUE(missing.answer.ok()) << missing.answer.error();
  EXPECT_TRUE(missing.out->wait_for("command not found")) << missing.out->bytes();
  std::this_thread::sleep_for(std::chrono::milliseconds(2600));
  EXPECT_TRUE(f.registered("term-1"));
  EXPECT_FALSE(started_in_memory(f));
  ASSERT_TRUE(f.call("pty_kill", Json{{"id", "term-1"}}).ok());
  ASSERT_TRUE(eventually([&] { return !f.registered("term-1"); }));

  write_file(user.home / ".bash_profile", profile);
  auto ended = open_task(f, "term-2");
  ASSERT_TRUE(ended.answer.ok()) << ended.answer.error();
  report(*ended.out, "start");
  type(f, "term-2", "exit");
  report(*ended.out, "done");
  std::this_thread::sleep_for(std::chrono::milliseconds(2600));
  EXPECT_TRUE(f.registered("term-2"));  // the shell the agent left
  EXPECT_FALSE(started_in_memory(f));

  // An agent still running at the end of the wait marks it.
  auto running = open_task(f, "term-3");
  ASSERT_TRUE(running.answer.ok()) << running.answer.error();
  report(*running.out, "start");
  EXPECT_TRUE(eventually([&] { return started_in_memory(f); }));
}

TEST(OpenTaskTerminal, StaleBusFilesGoHooksFollowTheSettingAndSharedFoldersAreSeen) {
  LocalUser user;
  core::AppState state = user.state(core::Agent::gemini);
  state.tasks[0].started = true;
  core::Task twin = user.task("twin", core::Agent::gemini);
  twin.started = true;
  state.tasks.push_back(twin);
  state.settings.agent_hooks = false;
  TerminalFixture f(state);
  const fs::path bus = user.home / ".kivo/bus";
  write_file(bus / task_id / "out/1-2.req", "op=list\n\n");
  write_file(bus / "turns" / (std::string(task_id) + ".json"), "{}");

  auto opened = open_task(f, "term-1");
  ASSERT_TRUE(opened.answer.ok()) << opened.answer.error();
  Json started = report(*opened.out, "start");
  EXPECT_TRUE(fs::is_empty(bus / task_id / "out"));
  EXPECT_FALSE(fs::exists(bus / "turns" / (std::string(task_id) + ".json")));
  // agent_hooks off: no skill file, no Gemini hooks; the kivo command is there all the same.
  EXPECT_FALSE(fs::exists(user.home / ".agents/skills/kivo/SKILL.md"));
  EXPECT_FALSE(fs::exists(user.home / ".gemini/settings.json"));
  EXPECT_TRUE(fs::exists(user.home / ".kivo/bin/kivo"));
  // Gemini has an activity record, not a shell's.
  ASSERT_TRUE(f.activity(task_id));
  EXPECT_FALSE(f.activity(task_id)->is_shell);
  // Another started task of the same agent in the same folder: the shared form of resuming.
  EXPECT_NE(started.dump().find("resume"), std::string::npos) << started.dump();
  {
    auto board = f.app().board.lock();
    board->settings.agent_hooks = true;
  }
  auto second = open_task(f, "term-2", "twin");
  ASSERT_TRUE(second.answer.ok()) << second.answer.error();
  report(*second.out, "start");
  EXPECT_TRUE(fs::exists(user.home / ".agents/skills/kivo/SKILL.md"));
  EXPECT_NE(read_file(user.home / ".gemini/settings.json").find("KIVO_STATUS_FILE"),
            std::string::npos);
}

// Every entry under `root` with its kind, mode and bytes (a link by its target), in order.
std::string tree_of(const fs::path& root) {
  std::string out;
  std::vector<fs::path> paths;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it)
    paths.push_back(it->path());
  std::sort(paths.begin(), paths.end());
  for (const fs::path& p : paths) {
    struct stat st {};
    ::lstat(p.c_str(), &st);
    out += fs::relative(p, root).string() + " " + std::to_string(st.st_mode) + " ";
    if (S_ISLNK(st.st_mode)) out += "-> " + fs::read_symlink(p).string();
    if (S_ISREG(st.st_mode)) out += read_file(p);
    out += "\n";
  }
  return out;
}

TEST(OpenTaskTerminal, APlantedLinkUnderKivoIsReplacedAndItsTargetLeftByteForByte) {
  const std::string id = task_id;
  // Where the link is planted (under .kivo), and whether it names the victim folder or a file
  // in it.
  struct Case {
    std::string link;
    bool to_folder;
  } cases[] = {
      {"bus/" + id + "/out", true},
      {"bus/" + id + "/in", true},
      {"bus/turns", true},
      {"bus/" + id, true},
      {"bin/kivo", false},
      {"settings/" + id + ".json", false},
      {"settings", true},
      {"status", true},
      {"bin", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link);
    LocalUser user;
    const fs::path kivo = user.home / ".kivo";
    // The victim: somebody's work, shaped like what Kivo writes or clears there.
    const fs::path victim = user.dir / "victim";
    write_file(victim / "notes.txt", "keep me\n");
    write_file(victim / "kivo", "#!/bin/sh\necho mine\n");
    write_file(victim / (id + ".json"), "{\"mine\": 1}\n");
    write_file(victim / id, "mine\n");
    write_file(victim / "out/1-2.req", "op=list\n\n");
    write_file(victim / "deep/er/file", "x");
    fs::create_directories((kivo / c.link).parent_path());
    fs::create_symlink(c.to_folder ? victim : victim / "kivo", kivo / c.link);
    const std::string before = tree_of(victim);

    TerminalFixture f(user.state(core::Agent::claude));
    auto opened = open_task(f, "term-1");
    ASSERT_TRUE(opened.answer.ok()) << opened.answer.error();
    report(*opened.out, "start");
    EXPECT_EQ(tree_of(victim), before);
    // The link itself made way for Kivo's own folder or file.
    EXPECT_FALSE(fs::is_symlink(kivo / c.link));
    EXPECT_TRUE(fs::exists(kivo / c.link));
    for (const std::string& folder : {std::string("bus"), std::string("bus/turns"), "bus/" + id,
                                      "bus/" + id + "/out", "bus/" + id + "/in"}) {
      struct stat st {};
      ASSERT_EQ(::lstat((kivo / folder).c_str(), &st), 0) << folder;
      EXPECT_TRUE(S_ISDIR(st.st_mode)) << folder;
      EXPECT_EQ(st.st_mode & 0777, 0700u) << folder;
    }
    EXPECT_TRUE(fs::is_regular_file(kivo / "bin/kivo") &&
                read_file(kivo / "bin/kivo") == core::kivo_script_text());
  }
}

TEST(OpenTaskTerminal, AKivoCommandThatCannotBeInstalledEndsTheOpeningWithItsError) {
  LocalUser user;
  // A folder where the script belongs: the rename over it fails.
  fs::create_directories(user.home / ".kivo/bin/kivo/inside");
  TerminalFixture f(user.state(core::Agent::claude));
  auto opened = open_task(f, "term-1");
  ASSERT_FALSE(opened.answer.ok());
  EXPECT_NE(opened.answer.error().find(".kivo/bin/kivo: "), std::string::npos)
      << opened.answer.error();
  EXPECT_FALSE(f.registered("term-1"));
}

TEST(OpenTaskTerminal, AShellTasksShellKeepsTheKivoCommandWhenTheProfileSetsPathAfresh) {
  LocalUser user;
  // As Debian's /etc/profile does for every login shell.
  write_file(user.home / ".bash_profile", "export PATH=/usr/bin:/bin\n");
  TerminalFixture f(user.state(core::Agent::shell));
  auto opened = open_task(f, "term-1");
  ASSERT_TRUE(opened.answer.ok()) << opened.answer.error();
  type(f, "term-1", "echo \"at:$(command -v kivo):end\"");
  EXPECT_TRUE(opened.out->wait_for("at:" + (user.home / ".kivo/bin/kivo").string() + ":end"))
      << opened.out->bytes();
}

TEST(OpenTaskTerminal, DraftsAndUnknownTasksAreRefused) {
  LocalUser user;
  core::AppState state = user.state(core::Agent::claude);
  state.tasks[0].draft = core::Draft{};
  TerminalFixture f(state);
  EXPECT_EQ(open_task(f, "term-1").answer.error(), "tarefa ainda não começou");
  EXPECT_EQ(open_task(f, "term-1", "nope").answer.error(), "tarefa não encontrada");
  EXPECT_EQ(open_shell(f, "term-2", task_id).answer.error(), "tarefa ainda não começou");
  EXPECT_FALSE(f.registered("term-1"));
}

TEST(OpenShell, OpensTheLoginShellInTheTaskFolderWithTheTaskEnvironmentOnly) {
  LocalUser user;
  core::AppState state = user.state(core::Agent::claude);
  fs::create_directories(user.dir / "src/shop");
  TerminalFixture f(state);
  struct Case {
    Json task;
    std::string folder;
    std::string port;
  } cases[] = {
      {task_id, user.worktree.string(), "3107"},
      {"no-such-task", (user.dir / "src/shop").string(), ""},
      {nullptr, (user.dir / "src/shop").string(), ""},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string term = "shell-" + std::to_string(++n);
    auto opened = open_shell(f, term, c.task);
    ASSERT_TRUE(opened.answer.ok()) << opened.answer.error();
    type(f, term, "echo \"at=$PWD port=$PORT agent=$KIVO_AGENT status=$KIVO_STATUS_FILE.\"");
    EXPECT_TRUE(opened.out->wait_for("at=" + c.folder + " port=" + c.port + " agent= status=.\r\n"))
        << opened.out->bytes();
    // Not the task's terminal.
    EXPECT_FALSE(f.agent_terminal(task_id));
    type(f, term, "exit");
  }
  EXPECT_FALSE(fs::exists(user.home / ".kivo/status"));
}

TEST(WslTerminals, AGoneFolderIsRefusedAndAShellGetsTheTaskVariablesThroughWslenv) {
  kivo::test::WslStandin wsl;
  const fs::path home = wsl.add_distro("ShopWsl");
  const fs::path worktree = home / "kivo/shop/fix";
  fs::create_directories(worktree);
  core::AppState state;
  core::Project p;
  p.id = "p1";
  p.name = "shop";
  p.location = core::Location::wsl("ShopWsl", (home / "shop").string());
  state.projects.push_back(p);
  core::Task t;
  t.id = "wsl-task";
  t.project_id = "p1";
  t.agent = core::Agent::claude;
  t.port = 3111;
  t.worktree = worktree.string();
  t.started = true;
  state.tasks.push_back(t);
  core::Task gone = t;
  gone.id = "gone-task";
  gone.worktree = (home / "kivo/shop/deleted").string();
  state.tasks.push_back(gone);
  TerminalFixture f(state);

  EXPECT_EQ(open_task(f, "term-1", "gone-task").answer.error(),
            "a pasta desta tarefa não existe mais (" + gone.worktree +
                "). Apague a tarefa para tirá-la da lista");
  EXPECT_EQ(open_shell(f, "term-1", nullptr).answer.error(),
            "esta pasta não existe mais (" + (home / "shop").string() + ")");
  EXPECT_FALSE(f.registered("term-1"));

  auto opened = open_shell(f, "shell-1", "wsl-task");
  ASSERT_TRUE(opened.answer.ok()) << opened.answer.error();
  type(f, "shell-1", "echo \"at=$PWD port=$PORT id=$KIVO_TASK_ID browser=$BROWSER.\"");
  EXPECT_TRUE(opened.out->wait_for("at=" + worktree.string() + " port=3111 id=wsl-task browser=" +
                                   (home / ".kivo/bin/kivo-open").string() + ".\r\n"))
      << opened.out->bytes();
  struct stat st {};
  ASSERT_EQ(::stat((home / ".kivo/bin/kivo-open").c_str(), &st), 0);
  EXPECT_TRUE(st.st_mode & S_IXUSR);
  type(f, "shell-1", "exit");
}

}  // namespace
}  // namespace kivo::desktop
