// The task commands over the dispatcher on real repositories with HOME in a temporary folder:
// drafts, starts, moves, edits and deletion, each checked against state.json, the folders and
// branches on disk, the events sent and the notices left for linked agents.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <thread>

#include "commands/link_notices.hpp"
#include "commands/task_commands.hpp"
#include "desktop_fixture.hpp"
#include "kivo/core/board/lookups.hpp"
#include "kivo/core/board/state_json.hpp"
#include "kivo/core/tasks/worktrees.hpp"
#include "kivo_test/git_fixture.hpp"

namespace kivo::desktop {
namespace {

namespace fs = std::filesystem;
using test::DesktopFixture;

// A repository "app" on the board of a fresh App, HOME in the sandbox.
struct TaskBoard {
  // Members are set up in declaration order, so sb has to come before repo, which is made from it.
  // Destruction runs the other way, so the fixture is gone before the sandbox it works in.
  kivo::test::GitSandbox sb;
  fs::path repo = sb.repo("app", /*with_origin=*/false);
  std::unique_ptr<DesktopFixture> f;

  // Runs after the member initialisers, so repo already exists on disk. The second project, p2,
  // lets tests check rules that cross projects, such as ports and waiting.
  TaskBoard() {
    core::AppState s;
    s.projects = {project("p1", repo), project("p2", sb.repo("other", false))};
    f = std::make_unique<DesktopFixture>(std::move(s));
  }

  // Static, so linked_board can build a project without a sandbox. The name is the last part of
  // the folder path: "/nowhere" gives "nowhere".
  static core::Project project(std::string id, const fs::path& folder) {
    core::Project p;
    p.id = std::move(id);
    p.name = folder.filename().string();
    p.location = core::Location::local(folder.string());
    p.base_branch = "main";
    return p;
  }

  Answer create(Json input) { return f->call("create_task", Json{{"input", std::move(input)}}); }
  // Makes a codex draft in p1. Keys in extra replace the defaults or add to them. A refusal is
  // recorded as a test failure and gives a null Json, so tests that expect a refusal call create
  // instead.
  Json draft(const std::string& prompt, Json extra = Json::object()) {
    Json in = {{"project_id", "p1"}, {"prompt", prompt}, {"agent", "codex"}, {"draft", true}};
    for (auto& [k, v] : extra.items()) in[k] = v;
    auto made = create(in);
    EXPECT_TRUE(made.ok()) << made.error();
    return made.ok() ? *made : Json();
  }
  Answer start(const std::string& id, Json extra = Json::object()) {
    Json args = {{"taskId", id}, {"existingBranch", false}, {"installDeps", false}};
    for (auto& [k, v] : extra.items()) args[k] = v;
    return f->call("task_start", args);
  }
  // Reads the state file back from disk, not the App's memory, so a check on it also proves that
  // the change was written. An unreadable file records a failure and gives an empty state.
  core::AppState saved() const {
    auto read = core::read_app_state(kivo::test::read_file(f->state_path()));
    EXPECT_TRUE(read.ok()) << (read ? "" : read.error());
    return read.ok() ? read.value() : core::AppState{};
  }
  // Takes the lock because commands may send events from other threads, and returns copies that
  // stay valid once the lock is released.
  std::vector<Json> events(const std::string& name) {
    std::lock_guard lock(f->handle().mutex);
    std::vector<Json> out;
    for (const auto& [event, payload] : f->handle().events)
      if (event == name) out.push_back(payload);
    return out;
  }
  // The full refs/heads/ name keeps a tag or a remote branch of the same name from counting as the
  // branch.
  bool branch_exists(const std::string& b) {
    return sb.try_git(repo, {"rev-parse", "--verify", "-q", "refs/heads/" + b}).exit_code == 0;
  }
};

// Holds the repository's `git worktree add` inside its post-checkout hook until released, so a
// test can change the board while a command is in its long git work.
struct CheckoutGate {
  // Holds two marker files: "reached", written by the hook when git gets there, and "go", written
  // by the test to release it.
  fs::path dir;

  // Works for one pass: "go" is not removed after around, so later checkouts run straight through.
  // Any start that should not be held has to finish before the gate is made, or it would wait in
  // the hook with nobody to release it.
  CheckoutGate(kivo::test::GitSandbox& sb, const fs::path& repo) : dir(sb / "gate") {
    fs::create_directories(dir);
    fs::create_directories(repo / ".git" / "hooks");
    const fs::path hook = repo / ".git" / "hooks" / "post-checkout";
    kivo::test::write_file(hook, "#!/bin/sh\ntouch '" + (dir / "reached").string() +
                                     "'\nwhile [ ! -e '" + (dir / "go").string() +
                                     "' ]; do sleep 0.01; done\n");
    // Git skips a hook that is not executable; the call would then end without being held and the
    // change would not run.
    fs::permissions(hook, fs::perms::owner_all, fs::perm_options::add);
  }

  // Runs `call` on a thread of its own and `change` while git waits in the hook, then lets git
  // go on. A call that ends without reaching the hook answers as it is.
  Answer around(const std::function<Answer()>& call, const std::function<void()>& change) {
    // launch::async forces a real thread. A deferred call would not begin until get(), and the
    // loop below would wait forever for "reached".
    auto answer = std::async(std::launch::async, call);
    while (!fs::exists(dir / "reached")) {
      // The 10 ms wait also paces the polling. Leaving here means change has not run, so a command
      // refused before its git work ends the test with its own answer and no hang.
      if (answer.wait_for(std::chrono::milliseconds(10)) == std::future_status::ready) {
        return answer.get();
      }
    }
    // The changes take the board lock or call other commands, so this also shows that the command
    // does not hold the board during git work; if it did, both sides would wait for each other.
    // change must not throw: "go" would stay unwritten and the future's destructor would wait for
    // the held call.
    change();
    kivo::test::write_file(dir / "go", "");
    return answer.get();
  }
};

TEST(TaskCommands, ADraftStartsMovesAndIsDeletedWithItsWorktreeWhileItsBranchStays) {
  TaskBoard b;
  const Json draft = b.draft("Fix the login page\nsecond line");
  EXPECT_EQ(draft["title"], "Fix the login page");
  EXPECT_EQ(draft["column"], "backlog");
  // A draft holds no port; 0 stands for none until the start picks one, 3100 below.
  EXPECT_EQ(draft["port"], 0);
  EXPECT_EQ(draft["created_at"], draft["column_since"]);
  const std::string id = draft["id"];
  // Compares the whole record, so the answer to the caller and the saved task have to agree in
  // every field that is compared, not just in those checked above.
  EXPECT_EQ(b.saved().tasks.at(0), core::read_task(draft).value());

  auto started = b.start(id);
  ASSERT_TRUE(started.ok()) << started.error();
  const std::string worktree = (*started)["worktree"];
  // The branch name comes from the title with "the" left out: "Fix the login page" gives
  // fix-login-page under kivo/.
  EXPECT_EQ((*started)["branch"], "kivo/fix-login-page");
  EXPECT_EQ((*started)["column"], "progress");
  EXPECT_EQ((*started)["port"], 3100);
  EXPECT_EQ((*started)["created_at"], draft["created_at"]);
  EXPECT_FALSE(started->contains("draft") && !(*started)["draft"].is_null());
  // The path is home/kivo, the project name, the task's short name, then the project name again.
  // The worktree thus sits in a folder of the task's own, which deletion has to remove as well.
  EXPECT_EQ(worktree, (b.sb.home() / "kivo" / "app" / "fix-login-page" / "app").string());
  EXPECT_TRUE(fs::exists(fs::path(worktree) / "README.md"));
  EXPECT_EQ(b.saved().tasks.at(0), core::read_task(*started).value());
  ASSERT_EQ(b.events("task-column").size(), 1u);
  // Comparing the dumped text pins the payload to exactly these four keys. pinned is false after a
  // start, while the task_move below sets it to true.
  EXPECT_EQ(b.events("task-column")[0].dump(), Json({{"task_id", id},
                                                     {"column", "progress"},
                                                     {"column_since", (*started)["column_since"]},
                                                     {"pinned", false}})
                                                   .dump());
  {
    // The id has to leave the set once the start ends. The inner block releases the mutex before
    // the next command, since the task commands consult this set.
    std::lock_guard lock(b.f->app().starting_tasks.mutex);
    EXPECT_TRUE(b.f->app().starting_tasks.value.empty());
  }
  // The set is empty by now, so this refusal comes from the task no longer being a draft, not from
  // a start in progress.
  EXPECT_EQ(b.start(id).error(), "essa tarefa já começou");

  auto moved = b.f->call("task_move", {{"taskId", id}, {"columnId", "review"}});
  ASSERT_TRUE(moved.ok()) << moved.error();
  EXPECT_EQ((*moved)["column"], "review");
  EXPECT_EQ((*moved)["pinned"], true);
  EXPECT_EQ(b.events("task-column").size(), 2u);
  EXPECT_EQ(b.saved().tasks.at(0).column, "review");

  // The task's own files in the .kivo folder go with it.
  const fs::path kivo = b.sb.home() / ".kivo";
  kivo::test::write_file(kivo / "status" / id, "done");
  kivo::test::write_file(kivo / "settings" / (id + ".json"), "{}");
  kivo::test::write_file(kivo / "bus" / "turns" / (id + ".json"), "{}");
  kivo::test::write_file(kivo / "bus" / id / "in" / "r.txt", "x");
  // A file of another task beside the deleted one's: it has to survive, which shows that deletion
  // goes by id and does not clear the folder.
  kivo::test::write_file(kivo / "status" / "other", "working");
  auto deleted = b.f->call("delete_task", {{"taskId", id}});
  ASSERT_TRUE(deleted.ok()) << deleted.error();
  EXPECT_EQ(*deleted, Json(nullptr));
  EXPECT_FALSE(fs::exists(worktree));
  EXPECT_FALSE(fs::exists(fs::path(worktree).parent_path()));
  EXPECT_TRUE(b.branch_exists("kivo/fix-login-page"));
  EXPECT_TRUE(b.saved().tasks.empty());
  for (const fs::path& p : {kivo / "status" / id, kivo / "settings" / (id + ".json"),
                            kivo / "bus" / "turns" / (id + ".json"), kivo / "bus" / id})
    EXPECT_FALSE(fs::exists(p)) << p;
  EXPECT_TRUE(fs::exists(kivo / "status" / "other"));
  EXPECT_TRUE(fs::exists(b.repo / "README.md"));
}

TEST(TaskCommands, DraftsTakeTheirTitleColumnAndWaitFromTheRequest) {
  TaskBoard b;
  Json blank = b.draft("  ");
  EXPECT_EQ(blank["title"], "");
  EXPECT_EQ(blank["column"], "backlog");
  // With an empty prompt the title comes from the last part of the branch name, after trimming: "
  // kivo/fix-login " is stored as "kivo/fix-login" and titled "fix-login".
  Json branch = b.draft("", {{"branch", " kivo/fix-login "}, {"existing_branch", true}});
  EXPECT_EQ(branch["title"], "fix-login");
  EXPECT_EQ(branch["draft"]["branch"], "kivo/fix-login");
  EXPECT_EQ(branch["draft"]["existing_branch"], true);
  // A branch of spaces alone counts as no branch and is stored as null.
  EXPECT_TRUE(b.draft("x", {{"branch", "   "}})["draft"]["branch"].is_null());

  const std::string draft_id = blank["id"];
  auto started = b.start(b.draft("started one")["id"]);
  ASSERT_TRUE(started.ok()) << started.error();
  // Without the draft flag the task is started at once and gets a port. The port has to differ
  // from that of the p1 task, so ports are shared out across the whole board, not per project.
  auto other = b.create({{"project_id", "p2"}, {"prompt", "elsewhere"}, {"agent", "claude"}});
  ASSERT_TRUE(other.ok()) << other.error();
  EXPECT_NE((*other)["port"], (*started)["port"]);
  // Three targets that cannot be waited for: a draft that has not started, a started task of
  // another project and an unknown id. They share one refusal text.
  for (const std::string& awaited : {draft_id, std::string((*other)["id"]), std::string("nope")}) {
    auto waiting = b.create({{"project_id", "p1"},
                             {"prompt", "w"},
                             {"agent", "codex"},
                             {"draft", true},
                             {"after", awaited}});
    EXPECT_EQ(waiting.error(), "a tarefa escolhida para esperar não existe mais") << awaited;
  }
  Json waits = b.draft("w", {{"after", (*started)["id"]}});
  EXPECT_EQ(waits["after"]["task"], (*started)["id"]);
  // The wait stores the revision main has when the draft is made, not the branch name, so later
  // commits on main do not alter it.
  EXPECT_EQ(waits["after"]["base"], b.sb.rev(b.repo, "main"));

  // after without draft is dropped; unknown projects and agents are refused.
  auto now = b.create(
      {{"project_id", "p1"}, {"prompt", "now"}, {"agent", "shell"}, {"after", (*started)["id"]}});
  ASSERT_TRUE(now.ok()) << now.error();
  EXPECT_FALSE(now->contains("after"));
  EXPECT_EQ(b.create({{"project_id", "gone"}, {"prompt", "x"}, {"agent", "codex"}}).error(),
            "projeto não encontrado");
  EXPECT_FALSE(b.create({{"project_id", "p1"}, {"prompt", "x"}, {"agent", "agy"}}).ok());
  // An input without prompt and agent has to come back as a refusal from the command, not as an
  // exception.
  EXPECT_FALSE(b.f->call("create_task", Json::parse(R"({"input":{"project_id":"p1"}})")).ok());
}

TEST(TaskCommands, AStartRunningRefusesASecondStartAnEditAndADeletion) {
  TaskBoard b;
  const std::string id = b.draft("busy")["id"];
  {
    // Puts the id in the set by hand, which stands for a start in its long work without needing a
    // second thread. The lock has to end before the calls below, which look at the same set.
    std::lock_guard lock(b.f->app().starting_tasks.mutex);
    b.f->app().starting_tasks.value.insert(id);
  }
  EXPECT_EQ(b.start(id).error(), "essa tarefa já está começando");
  EXPECT_EQ(b.f->call("task_update_draft",
                      {{"taskId", id}, {"title", "t"}, {"prompt", "p"}, {"agent", "codex"}})
                .error(),
            "essa tarefa já está começando");
  EXPECT_EQ(b.f->call("delete_task", {{"taskId", id}}).error(),
            "essa tarefa está começando; tente de novo em instantes");
  // The refused start did not insert the id, so it must not take it out either; otherwise the
  // running start would lose its guard and a third start could get in.
  std::lock_guard lock(b.f->app().starting_tasks.mutex);
  EXPECT_TRUE(b.f->app().starting_tasks.value.contains(id)) << "the refusal leaves the set";
}

TEST(TaskCommands, TwoStartsAtOnceGiveOneStartedTask) {
  // The outcome depends on thread timing, so the race is run five times, each on a fresh board.
  for (int round = 0; round < 5; ++round) {
    TaskBoard b;
    const std::string id = b.draft("race")["id"];
    // Each thread writes only its own answer, and both are joined before the answers are read, so
    // the answers need no lock.
    Answer first = fail(""), second = fail("");
    std::thread t1([&] { first = b.start(id); });
    std::thread t2([&] { second = b.start(id); });
    t1.join();
    t2.join();
    // Exactly one of the two has to succeed: two successes or two refusals both give equal values
    // and fail here.
    ASSERT_NE(first.ok(), second.ok());
    const std::string refusal = first.ok() ? second.error() : first.error();
    // The text depends on when the loser arrives: during the winner's work the id is still in the
    // set, afterwards the task has already started.
    EXPECT_TRUE(refusal == "essa tarefa já está começando" || refusal == "essa tarefa já começou")
        << refusal;
    EXPECT_EQ(b.saved().tasks.size(), 1u);
    std::lock_guard lock(b.f->app().starting_tasks.mutex);
    EXPECT_TRUE(b.f->app().starting_tasks.value.empty());
  }
}

TEST(TaskCommands, ChangesMadeDuringTheLongWorkAreKeptOrUndone) {
  {  // A rename and a stop-waiting during the start stay.
    TaskBoard b;
    // A draft can wait only for a started task, so this one is started first, before the gate is
    // in place to hold its checkout.
    const std::string started = b.start(b.draft("first")["id"]).value()["id"];
    const std::string id = b.draft("old title", {{"after", started}})["id"];
    CheckoutGate gate(b.sb, b.repo);
    auto done = gate.around([&] { return b.start(id); },
                            [&] {
                              // The board is changed under its lock, and the task is looked up
                              // anew, because the pointer is only good while the lock is held.
                              auto board = b.f->app().board.lock();
                              core::Task* t = core::find_task(board.state(), id);
                              if (t == nullptr) return;
                              t->title = "renamed";
                              t->after.reset();
                            });
    ASSERT_TRUE(done.ok()) << done.error();
    // The start has to add its results to the record as it stands after the git work. Writing back
    // the copy it began with would bring back "old title" and the wait.
    EXPECT_EQ((*done)["title"], "renamed");
    EXPECT_FALSE(done->contains("after"));
    // Index 1, because the awaited task "first" was created before it.
    EXPECT_EQ(b.saved().tasks.at(1).title, "renamed");
  }
  {  // The task leaves the board mid-start: its worktree goes, no record is left.
    TaskBoard b;
    const std::string id = b.draft("vanishing")["id"];
    CheckoutGate gate(b.sb, b.repo);
    auto done =
        gate.around([&] { return b.start(id); },
                    [&] {
                      auto board = b.f->app().board.lock();
                      // Erases the record directly, since delete_task refuses a task that is
                      // starting and could not bring about this case.
                      std::erase_if(board->tasks, [&](const core::Task& t) { return t.id == id; });
                    });
    ASSERT_FALSE(done.ok());
    EXPECT_EQ(done.error(), "tarefa não encontrada");
    EXPECT_FALSE(fs::exists(b.sb.home() / "kivo" / "app" / "vanishing"));
    std::lock_guard lock(b.f->app().starting_tasks.mutex);
    // The id has to leave the set on the failing path too; left behind, it would make later starts
    // of that id answer that one is already running.
    EXPECT_TRUE(b.f->app().starting_tasks.value.empty());
  }
  {  // The project is removed mid-creation: nothing is recorded and nothing left on disk.
    TaskBoard b;
    CheckoutGate gate(b.sb, b.repo);
    // A create without draft does its git work before the task is recorded, so the project can
    // vanish in between. The project has to be looked up again before saving.
    auto made = gate.around(
        [&] {
          return b.create({{"project_id", "p1"}, {"prompt", "orphan"}, {"agent", "codex"}});
        },
        [&] {
          (void)b.f->call("remove_project", {{"projectId", "p1"}});
        });
    ASSERT_FALSE(made.ok());
    EXPECT_EQ(made.error(), "projeto não encontrado");
    EXPECT_FALSE(fs::exists(b.sb.home() / "kivo" / "app" / "orphan"));
    EXPECT_TRUE(b.saved().tasks.empty());
  }
}

TEST(TaskCommands, AStartTakesTheGivenBranchWithItsChoiceElseTheDraftsOwn) {
  TaskBoard b;
  // The draft's own choice: check out a branch that does not exist.
  const Json draft = b.draft("", {{"branch", "kivo/missing"}, {"existing_branch", true}});
  const std::string id = draft["id"];
  // The draft asks for an existing branch. Had the argument's false been used instead, the start
  // would have created kivo/missing and succeeded.
  EXPECT_EQ(b.start(id, {{"existingBranch", false}}).error(),
            core::branch_missing_text("kivo/missing"))
      << "without a branch the argument existingBranch is not used";
  EXPECT_TRUE(b.saved().tasks.at(0).draft) << "a failed start leaves the draft";
  // A given branch brings its own existingBranch: false creates kivo/given, although the draft
  // stored true. The same draft can be started again after the failed attempt.
  auto started = b.start(id, {{"branch", "kivo/given"}, {"existingBranch", false}});
  ASSERT_TRUE(started.ok()) << started.error();
  EXPECT_EQ((*started)["branch"], "kivo/given");
  EXPECT_TRUE(b.branch_exists("kivo/given"));
}

TEST(TaskCommands, APortTakenDuringTheStartIsPickedAgain) {
  TaskBoard b;
  const std::string id = b.draft("ported")["id"];
  CheckoutGate gate(b.sb, b.repo);
  auto started = gate.around([&] { return b.start(id); },
                             [&] {
                               auto board = b.f->app().board.lock();
                               core::Task other;
                               other.id = "other";
                               other.project_id = "p2";
                               // 3100 is the first port handed out on this board, so the start
                               // would have ended with it. Taking it while git is held forces the
                               // check against the current board to move on to 3101, even though
                               // the other task is in p2.
                               other.port = 3100;
                               board->tasks.push_back(other);
                             });
  ASSERT_TRUE(started.ok()) << started.error();
  EXPECT_EQ((*started)["port"], 3101);
  EXPECT_EQ(b.saved().tasks.at(0).port, 3101);
}

TEST(TaskCommands, MovesFollowTheColumnRules) {
  TaskBoard b;
  const std::string draft = b.draft("d")["id"];
  // An empty error means the move has to succeed. The cases run in order on one draft, so the last
  // two take it to done and back to backlog, which is where the checks after the loop find it.
  struct Case {
    std::string task, column, error;
  } cases[] = {
      {draft, "progress", "tarefa ainda não começou"},
      {draft, "review", "tarefa ainda não começou"},
      {draft, "nope", "coluna não encontrada"},
      {"ghost", "backlog", "tarefa não encontrada"},
      {draft, "done", ""},  // no rule
      {draft, "backlog", ""},
  };
  for (const auto& c : cases) {
    auto moved = b.f->call("task_move", {{"taskId", c.task}, {"columnId", c.column}});
    EXPECT_EQ(moved.ok() ? "" : moved.error(), c.error) << c.column;
  }
  const auto since = b.saved().tasks.at(0).column_since;
  auto again = b.f->call("task_move", {{"taskId", draft}, {"columnId", "backlog"}});
  ASSERT_TRUE(again.ok());
  // A move to the column the task is already in keeps the time it entered, yet still pins it.
  EXPECT_EQ((*again)["column_since"], since);
  EXPECT_EQ((*again)["pinned"], true);
  // Three events: done, backlog and the repeated backlog. The four refused moves send none.
  EXPECT_EQ(b.events("task-column").size(), 3u) << "a move to the same column is announced too";
}

TEST(TaskCommands, DraftEditsAndRenamesShapeTheTitle) {
  // The arguments are title, then prompt. A blank title falls back to the prompt's first line,
  // trimmed.
  EXPECT_EQ(draft_title("", "  first line  \nsecond"), "first line");
  // A title taken from the prompt is cut at 60 characters and marked with an ellipsis: 61 letters
  // become 60 and the mark, while exactly 60 stay as they are.
  EXPECT_EQ(draft_title("", std::string(61, 'a')), std::string(60, 'a') + "…");
  EXPECT_EQ(draft_title("", std::string(60, 'a')), std::string(60, 'a'));
  // A title given by the user has a longer limit, 120, and is cut without a mark, after trimming.
  EXPECT_EQ(draft_title("  " + std::string(130, 'b') + " ", "p"), std::string(120, 'b'));
  // Runs of white space, including line breaks, tabs and the wide space U+3000, become one space,
  // and the ends are trimmed.
  EXPECT_EQ(normalise_title("  Fix \n the\u3000 login\t"), "Fix the login");
  EXPECT_EQ(normalise_title(" \n "), "");

  TaskBoard b;
  const std::string id = b.draft("p")["id"];
  // Saving a draft with a blank title makes one from the new prompt. The prompt loses its outer
  // spaces, but its inner line break stays.
  auto edited = b.f->call(
      "task_update_draft",
      {{"taskId", id}, {"title", " "}, {"prompt", "  New prompt\nmore  "}, {"agent", "gemini"}});
  ASSERT_TRUE(edited.ok()) << edited.error();
  EXPECT_EQ((*edited)["title"], "New prompt");
  EXPECT_EQ((*edited)["prompt"], "New prompt\nmore");
  EXPECT_EQ((*edited)["agent"], "gemini");
  // A blank rename is not an error: it answers with the task and leaves the title alone.
  auto kept = b.f->call("task_rename", {{"taskId", id}, {"title", "  "}});
  ASSERT_TRUE(kept.ok());
  EXPECT_EQ((*kept)["title"], "New prompt");
  // One event in total for the edit and the blank rename together.
  EXPECT_EQ(b.events("links-changed").size(), 1u);
  // Stopping a wait that was not set succeeds and gives back the task; only an unknown id is
  // refused.
  EXPECT_EQ(b.f->call("task_stop_waiting", {{"taskId", id}}).value()["title"], "New prompt");
  EXPECT_EQ(b.f->call("task_stop_waiting", {{"taskId", "x"}}).error(), "tarefa não encontrada");
}

// A NUL would reach the agent cut there: every command that stores a prompt or a title refuses
// one, and nothing changes.
TEST(TaskCommands, APromptOrTitleHoldingNulIsRefusedAndNothingIsStored) {
  TaskBoard b;
  const std::string id = b.draft("keep")["id"];
  // The length is passed because a string built from the bare literal would end at the first NUL
  // and hold just "fix". 12 counts the eleven characters and the literal's closing NUL.
  const std::string nul_text = std::string("fix\0 rm -rf", 12);
  const std::string before = kivo::test::read_file(b.f->state_path());
  struct Case {
    std::string command;
    Json args;
    std::string_view refusal;
  };
  // Creation is tried both as a draft and as an immediate start, because the second would also do
  // git work. The edit is tried with the NUL in either field, since each has its own refusal text.
  const Case cases[] = {
      {"create_task",
       {{"input",
         {{"project_id", "p1"}, {"prompt", nul_text}, {"agent", "codex"}, {"draft", true}}}},
       prompt_with_nul_text},
      {"create_task",
       {{"input", {{"project_id", "p1"}, {"prompt", nul_text}, {"agent", "codex"}}}},
       prompt_with_nul_text},
      {"task_update_draft",
       {{"taskId", id}, {"title", "t"}, {"prompt", nul_text}, {"agent", "codex"}},
       prompt_with_nul_text},
      {"task_update_draft",
       {{"taskId", id}, {"title", nul_text}, {"prompt", "p"}, {"agent", "codex"}},
       title_with_nul_text},
      {"task_rename", {{"taskId", id}, {"title", nul_text}}, title_with_nul_text},
  };
  for (const Case& c : cases) {
    auto got = b.f->call(c.command, c.args);
    ASSERT_FALSE(got.ok()) << c.command << " " << c.args.dump();
    EXPECT_EQ(got.error(), c.refusal) << c.command;
  }
  EXPECT_EQ(kivo::test::read_file(b.f->state_path()), before);
  EXPECT_EQ(b.saved().tasks.size(), 1u);
  // Starting a task is what makes the kivo folder in HOME, so its absence shows that the refusal
  // came before any worktree was made.
  EXPECT_FALSE(fs::exists(b.sb.home() / "kivo"));
}

// Three started tasks A, B, C with codex agents, linked as given.
core::AppState linked_board(std::vector<core::Link> links) {
  core::AppState s;
  s.projects = {TaskBoard::project("p1", "/nowhere")};
  for (const char* id : {"A", "B", "C"}) {
    core::Task t;
    t.id = id;
    t.project_id = "p1";
    t.title = std::string("task ") + id;
    t.agent = core::Agent::codex;
    // The tasks use the project folder itself as their worktree, so renaming and deleting them
    // needs no real repository.
    t.in_project = true;
    t.worktree = "/nowhere";
    // Uses the letter's character code, 65 to 67, so the three tasks have distinct creation times
    // in the order A, B, C.
    t.created_at = static_cast<std::uint64_t>(id[0]);
    s.tasks.push_back(t);
  }
  s.links = std::move(links);
  return s;
}

// Gives a copy of the waiting notices, keyed by task id, taken under the bus lock so that tests
// can look at it after the lock is released.
std::map<std::string, std::string> queued(DesktopFixture& f) {
  std::lock_guard lock(f.app().bus.mutex);
  return f.app().bus.value.queued_notices;
}

TEST(TaskCommands, LinkedAgentsAreToldWhenTheTaskTheyReachIsRenamedOrDeleted) {
  kivo::test::GitSandbox sb;  // HOME for the .kivo folder
  {
    // A link runs from its first task to its second. A and C both reach B, so both are told of its
    // new name; B reaches C but gets nothing about its own rename.
    DesktopFixture f(linked_board({{"l1", "A", "B"}, {"l2", "C", "B"}, {"l3", "B", "C"}}));
    ASSERT_TRUE(f.call("task_rename", {{"taskId", "B"}, {"title", "Login page"}}).ok());
    auto notices = queued(f);
    EXPECT_EQ(notices.size(), 2u);
    // Checked before indexing, because operator[] on a map would insert an empty notice for a
    // missing id.
    ASSERT_TRUE(notices.contains("A") && notices.contains("C"));
    EXPECT_TRUE(notices["A"].starts_with("[Kivo] You can delegate to @login-page (Codex), each"))
        << notices["A"];
    EXPECT_TRUE(notices["A"].ends_with(" (Just reply \"ok\"; no action needed now.)"));
  }
  {
    DesktopFixture f(linked_board({{"l1", "A", "B"}, {"l2", "B", "C"}}));
    {
      std::lock_guard lock(f.app().bus.mutex);
      // Leftovers that have to go with B: a notice still waiting for it and the counters of a link
      // that ends at it.
      f.app().bus.value.queued_notices["B"] = "for B";
      f.app().bus.value.link_counters["l1"] = {1, 2};
    }
    ASSERT_TRUE(f.call("delete_task", {{"taskId", "B"}}).ok());
    auto notices = queued(f);
    // Only A is told. The notice queued for B is dropped, and C hears nothing because it had no
    // link to B, only one from it.
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices["A"],
              "[Kivo] You are no longer linked to other agents; the `kivo` command has nothing "
              "to reach. (Just reply \"ok\"; no action needed now.)");
    // Both links go, the one into B and the one out of it.
    EXPECT_TRUE(f.app().board.snapshot().links.empty());
    std::lock_guard lock(f.app().bus.mutex);
    EXPECT_TRUE(f.app().bus.value.link_counters.empty());
  }
}

TEST(NewTaskReader, RefusesWhatIsNotANewTaskWithTheReadersText) {
  // error is a piece looked for in the message, so for the last two cases only the mention of the
  // bad value or field is pinned, not the wording. A number is not taken as a boolean for draft.
  struct Case {
    const char* input;
    const char* error;
  } cases[] = {
      {R"([1])", "invalid type: sequence, expected struct NewTask"},
      {R"({"prompt":"p","agent":"codex"})", "missing field `project_id`"},
      {R"({"project_id":"p","agent":"codex"})", "missing field `prompt`"},
      {R"({"project_id":"p","prompt":"x","agent":"agy"})", "agy"},
      {R"({"project_id":"p","prompt":"x","agent":"codex","draft":1})", "draft"},
  };
  for (const auto& c : cases) {
    auto read = core::read_new_task(Json::parse(c.input));
    ASSERT_FALSE(read.ok()) << c.input;
    EXPECT_NE(read.error().find(c.error), std::string::npos) << read.error();
  }
  // A null branch counts as not given, and an unknown key is ignored, not refused.
  auto ok = core::read_new_task(Json::parse(
      R"({"project_id":"p","prompt":"x","agent":"antigravity","branch":null,"extra":1})"));
  ASSERT_TRUE(ok.ok()) << ok.error();
  EXPECT_EQ(ok->agent, core::Agent::antigravity);
  EXPECT_FALSE(ok->branch);
}

TEST(LinkNotices, AMergedNoticeReplacesTheEarlierListAndKeepsOtherNotices) {
  // Queued notices are handled line by line: those starting with [Kivo] are dropped, as are blank
  // lines, while the plain one stays in front of the new notice. The \r\n ending must not leave a
  // stray \r.
  EXPECT_EQ(merge_agent_notice("[Kivo] old list\r\nplain notice\n\n", "[Kivo] new list"),
            "plain notice\n[Kivo] new list");
  // With nothing queued, the notice stands alone, with no line break before it.
  EXPECT_EQ(merge_agent_notice("", "n"), "n");
}

}  // namespace
}  // namespace kivo::desktop
