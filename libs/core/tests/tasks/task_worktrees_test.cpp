// Task worktrees on real repositories, in a local location and in a stand-in WSL distribution:
// the four layouts, free names, given branches, rollback of failed creations, copied files,
// starting a draft and deleting every kind of task.
#include "kivo/core/tasks/worktrees.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <thread>

#include "kivo/core/git/branches.hpp"
#include "kivo/core/tasks/task_files.hpp"
#include "kivo/core/tasks/task_folders.hpp"
#include "task_sandbox.hpp"

namespace kivo::core {
namespace {

using test::Road;
using test::TaskSandbox;
namespace fs = std::filesystem;

class Worktrees : public ::testing::TestWithParam<Road> {
 protected:
  TaskSandbox t{GetParam()};
  fs::path root() const { return t.home() / "kivo" / "project"; }
};

INSTANTIATE_TEST_SUITE_P(Roads, Worktrees, ::testing::Values(Road::local, Road::wsl),
                         [](const auto& info) { return test::road_name(info.param); });

// A failing post-checkout hook: git makes the branch and the worktree, then fails.
void break_checkout(const TaskSandbox& t, const fs::path& repo) {
  test::write_file(repo / ".git" / "hooks" / "post-checkout",
                   "#!/bin/sh\necho hook refused >&2\nexit 1\n");
  fs::permissions(repo / ".git" / "hooks" / "post-checkout", fs::perms::owner_all);
}

TEST_P(Worktrees, SingleRepositoryGetsItsFolderBranchWorktreeAndRecord) {
  auto repo = t.sb.repo("project");
  test::write_file(repo / ".env", "A=1\n");
  test::write_file(repo / ".env.local", "B=2\n");
  Project& p = t.add_project("Project", repo);

  auto made = t.create(p, TaskSandbox::request("  Corrigir a tela de login\nmais detalhes  "));
  ASSERT_TRUE(made.ok()) << made.error();
  const Task& task = *made;
  const fs::path worktree = root() / "corrigir-tela-login" / "project";
  EXPECT_EQ(task.worktree, worktree.string());
  EXPECT_EQ(task.branch, "kivo/corrigir-tela-login");
  EXPECT_EQ(task.title, "Corrigir a tela de login");
  EXPECT_EQ(task.prompt, "Corrigir a tela de login\nmais detalhes");
  EXPECT_EQ(task.project_id, p.id);
  EXPECT_EQ(task.column, "progress");
  EXPECT_EQ(task.port, 3100);
  EXPECT_EQ(task.created_at, task.column_since);
  EXPECT_TRUE(task.own_session);
  EXPECT_FALSE(task.started || task.pinned || task.in_project || task.draft || task.pr);
  EXPECT_EQ(task.agent, Agent::codex);
  EXPECT_EQ(task.id.size(), 36u);
  EXPECT_EQ(test::read_file(worktree / "README.md"), "hello\n");
  EXPECT_EQ(test::read_file(worktree / ".env"), "A=1\n");
  EXPECT_EQ(test::read_file(worktree / ".env.local"), "B=2\n");
  EXPECT_EQ(t.sb.git(worktree, {"rev-parse", "--abbrev-ref", "HEAD"}),
            "kivo/corrigir-tela-login\n");
  EXPECT_TRUE(task_folders(p, task).empty());

  // The next task of the board takes the next port.
  auto second = t.create(p, TaskSandbox::request("Outra coisa"));
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_EQ(second->port, 3101);
}

TEST_P(Worktrees, NamesSkipTasksFoldersAndBranchesAlreadyThereButNotAnEmptyLeftover) {
  auto repo = t.sb.repo("project");
  Project& p = t.add_project("Project", repo);
  ASSERT_TRUE(t.create(p, TaskSandbox::request("Fix login")).ok());
  ASSERT_TRUE(t.create(p, TaskSandbox::request("Fix login")).ok());
  // A folder without a branch that holds something: somebody's, skipped.
  test::write_file(root() / "fix-login-3" / "notes.txt", "mine\n");
  auto fourth = t.create(p, TaskSandbox::request("Fix the login"));
  ASSERT_TRUE(fourth.ok()) << fourth.error();
  EXPECT_EQ(fourth->branch, "kivo/fix-login-4");
  EXPECT_EQ(fourth->worktree, (root() / "fix-login-4" / "project").string());

  // A branch without any task, and a folder without a branch, are skipped as well.
  t.sb.git(repo, {"branch", "kivo/crash"});
  auto crash = t.create(p, TaskSandbox::request("crash"));
  ASSERT_TRUE(crash.ok()) << crash.error();
  EXPECT_EQ(crash->branch, "kivo/crash-2");
  // A task folder left empty by a creation that was cut short (Kivo killed meanwhile), which no
  // task names: the name is free again, not "-2".
  fs::create_directories(root() / "typo");
  auto typo = t.create(p, TaskSandbox::request("typo"));
  ASSERT_TRUE(typo.ok()) << typo.error();
  EXPECT_EQ(typo->branch, "kivo/typo");
  EXPECT_EQ(typo->worktree, (root() / "typo" / "project").string());
  EXPECT_EQ(test::read_file(root() / "fix-login-3" / "notes.txt"), "mine\n");
}

TEST_P(Worktrees, FiftyNamesTakenIsRefusedAndLeavesNothing) {
  auto repo = t.sb.repo("project");
  Project& p = t.add_project("Project", repo);
  for (int k = 1; k <= 50; ++k) {
    Task held;
    held.id = "held-" + std::to_string(k);
    held.worktree =
        (root() / (k == 1 ? std::string("busy") : "busy-" + std::to_string(k))).string();
    t.board.tasks.push_back(held);
  }
  auto made = t.create(p, TaskSandbox::request("busy"));
  ASSERT_FALSE(made.ok());
  EXPECT_EQ(made.error(), too_many_names_text);
  EXPECT_FALSE(fs::exists(t.home() / "kivo"));
}

TEST_P(Worktrees, GivenBranchNamesTheFolderAndIsCheckedForItsMode) {
  auto repo = t.sb.repo("project");
  Project& p = t.add_project("Project", repo);
  auto first = t.create(p, TaskSandbox::request("", std::string("kivo/feature-x")));
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(first->branch, "kivo/feature-x");
  EXPECT_EQ(first->title, "feature-x");  // no prompt, no title: from the branch
  EXPECT_EQ(first->worktree, (root() / "feature-x" / "project").string());

  // Only folders and task paths count for a given branch: the second one gets feature-x-2 and
  // then meets the existing branch.
  auto again = t.create(p, TaskSandbox::request("", std::string("kivo/feature-x")));
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error(), branch_taken_text("kivo/feature-x"));
  auto open = t.create(p, TaskSandbox::request("", std::string("kivo/feature-x"), true));
  ASSERT_FALSE(open.ok());
  EXPECT_EQ(open.error(), branch_open_elsewhere_text("kivo/feature-x"));
  auto missing = t.create(p, TaskSandbox::request("x", std::string("nope"), true));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), branch_missing_text("nope"));
  EXPECT_FALSE(fs::exists(root() / "feature-x-2"));
  EXPECT_FALSE(fs::exists(root() / "nope"));

  t.sb.git(repo, {"branch", "old-work"});
  auto existing = t.create(p, TaskSandbox::request("Keep going", std::string("old-work"), true));
  ASSERT_TRUE(existing.ok()) << existing.error();
  EXPECT_EQ(existing->branch, "old-work");
  EXPECT_EQ(t.sb.git(existing->worktree, {"rev-parse", "--abbrev-ref", "HEAD"}), "old-work\n");
  // An option-like branch never reaches git as an option.
  auto option = t.create(p, TaskSandbox::request("x", std::string("--orphan"), true));
  EXPECT_FALSE(option.ok());
}

TEST_P(Worktrees, TitleComesFromTheBranchWhenThereIsNoPrompt) {
  auto repo = t.sb.repo("project");
  Project& p = t.add_project("Project", repo);
  ASSERT_TRUE(t.create(p, TaskSandbox::request("")).ok());
  auto second = t.create(p, TaskSandbox::request("  "));
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_EQ(second->branch, "kivo/tarefa-2");
  EXPECT_EQ(second->title, "tarefa-2");
  auto english = t.create(p, TaskSandbox::request(""), NameLanguage::english);
  ASSERT_TRUE(english.ok()) << english.error();
  EXPECT_EQ(english->branch, "kivo/task");
}

TEST_P(Worktrees, AFailedWorktreeLeavesNoFolderBranchOrWorktree) {
  auto repo = t.sb.repo("project");
  Project& p = t.add_project("Project", repo);
  break_checkout(t, repo);
  auto made = t.create(p, TaskSandbox::request("Broken"));
  ASSERT_FALSE(made.ok());
  EXPECT_NE(made.error().find("hook refused"), std::string::npos) << made.error();
  EXPECT_FALSE(fs::exists(root() / "broken"));
  EXPECT_FALSE(t.has_branch(repo, "kivo/broken"));
  EXPECT_EQ(t.worktrees(repo), std::vector<std::string>{repo.string()});
  // A base that does not exist fails before git makes anything.
  fs::remove(repo / ".git" / "hooks" / "post-checkout");
  p.base_branch = "no-such-base";
  EXPECT_FALSE(t.create(p, TaskSandbox::request("Broken")).ok());
  EXPECT_FALSE(fs::exists(root() / "broken"));
}

// A project folder that is not a repository, with the repositories api and web in it.
struct SubRepoProject {
  fs::path top;
  fs::path api;
  fs::path web;
};

SubRepoProject sub_repo_project(TaskSandbox& t) {
  SubRepoProject s{t.sb / "project", t.sb / "project" / "api", t.sb / "project" / "web"};
  for (const auto& dir : {s.api, s.web}) {
    fs::create_directories(dir);
    t.sb.git(dir, {"init", "-q"});
    t.sb.commit(dir, "README.md", dir.filename().string() + "\n", "first");
  }
  test::write_file(s.api / ".env", "API=1\n");
  test::write_file(s.top / "docker-compose.yml", "services: {}\n");
  test::write_file(s.top / ".tool-versions", "node 20\n");
  test::write_file(s.top / "big.bin", std::string(1048576, 'b'));
  test::write_file(s.top / "limit.bin", std::string(1048575, 'l'));
  test::write_file(s.top / "notes" / "todo.md", "todo\n");
  ::chmod((s.top / ".tool-versions").c_str(), 0640);
  return s;
}

TEST_P(Worktrees, SubRepositoriesGetOneWorktreeEachOnOneBranch) {
  auto s = sub_repo_project(t);
  Project& p = t.add_project("Project", s.top, false, {{"api", "main"}, {"web", "main"}});
  auto made = t.create(p, TaskSandbox::request("Shared change"));
  ASSERT_TRUE(made.ok()) << made.error();
  const fs::path worktree = root() / "shared-change" / "project";
  EXPECT_EQ(made->worktree, worktree.string());
  EXPECT_EQ(made->repos, p.repos);
  EXPECT_FALSE(made->in_project);
  for (const auto& [dir, repo] : {std::pair{"api", s.api}, std::pair{"web", s.web}}) {
    EXPECT_EQ(t.sb.git(worktree / dir, {"rev-parse", "--abbrev-ref", "HEAD"}),
              "kivo/shared-change\n");
    EXPECT_TRUE(t.has_branch(repo, "kivo/shared-change"));
  }
  EXPECT_EQ(test::read_file(worktree / "api" / ".env"), "API=1\n");
  // The small top-level files of the project folder, with their mode; no folders, nothing of
  // 1 MiB or more.
  EXPECT_EQ(test::read_file(worktree / "docker-compose.yml"), "services: {}\n");
  EXPECT_EQ(fs::status(worktree / ".tool-versions").permissions(), fs::perms(0640));
  EXPECT_EQ(fs::last_write_time(worktree / ".tool-versions"),
            fs::last_write_time(s.top / ".tool-versions"));
  EXPECT_TRUE(fs::exists(worktree / "limit.bin"));
  EXPECT_FALSE(fs::exists(worktree / "big.bin"));
  EXPECT_FALSE(fs::exists(worktree / "notes"));

  auto folders = task_folders(p, *made);
  ASSERT_EQ(folders.size(), 2u);
  EXPECT_EQ(folders[1].dir, "web");
  EXPECT_EQ(folders[1].folder, t.target(worktree / "web"));
  EXPECT_EQ(folders[1].project_folder, t.target(s.web));

  // A given branch that one of the repositories already has is refused before anything is made.
  t.sb.git(s.web, {"branch", "taken"});
  auto taken = t.create(p, TaskSandbox::request("x", std::string(" taken ")));
  ASSERT_FALSE(taken.ok());
  EXPECT_EQ(taken.error(), sub_repo_branch_taken_text("taken", "web"));
}

TEST_P(Worktrees, AFailingSubRepositoryLeavesNoWorktreeFolderOrBranch) {
  auto s = sub_repo_project(t);
  Project& p = t.add_project("Project", s.top, false, {{"api", "main"}, {"web", "main"}});
  break_checkout(t, s.web);
  auto made = t.create(p, TaskSandbox::request("Shared change"));
  ASSERT_FALSE(made.ok());
  EXPECT_EQ(made.error().rfind("não deu para criar a cópia de web: ", 0), 0u) << made.error();
  EXPECT_FALSE(fs::exists(root() / "shared-change"));
  for (const auto& repo : {s.api, s.web}) {
    EXPECT_FALSE(t.has_branch(repo, "kivo/shared-change")) << repo;
    EXPECT_EQ(t.worktrees(repo), std::vector<std::string>{repo.string()});
  }
}

TEST_P(Worktrees, InPlaceLayoutsCreateNothing) {
  auto repo = t.sb.repo("project");
  Project& git_project = t.add_project("Project", repo);
  auto before = test::picture(repo);
  NewTask r = TaskSandbox::request("");
  r.in_project = true;
  r.install_deps = true;
  auto in_git = t.create(git_project, r);
  ASSERT_TRUE(in_git.ok()) << in_git.error();
  EXPECT_EQ(in_git->worktree, repo.string());
  EXPECT_EQ(in_git->branch, "main");
  EXPECT_EQ(in_git->title, "main");
  EXPECT_TRUE(in_git->in_project);
  EXPECT_FALSE(in_git->install_deps);

  fs::create_directories(t.sb / "plain");
  test::write_file(t.sb / "plain" / "a.txt", "a");
  Project& plain = t.add_project("Plain", t.sb / "plain", false);
  auto in_plain = t.create(plain, TaskSandbox::request("Write docs"));  // in place whatever it says
  ASSERT_TRUE(in_plain.ok()) << in_plain.error();
  EXPECT_EQ(in_plain->worktree, (t.sb / "plain").string());
  EXPECT_EQ(in_plain->branch, "");
  EXPECT_TRUE(in_plain->in_project);
  EXPECT_EQ(test::picture(repo), before);
  EXPECT_FALSE(fs::exists(t.home() / "kivo"));

  t.sb.git(repo, {"checkout", "-q", "--detach"});
  EXPECT_EQ(t.create(git_project, r).error(), project_detached_text);
  Project& gone = t.add_project("Gone", t.sb / "gone", false);
  EXPECT_EQ(t.create(gone, r).error(), project_folder_gone_text((t.sb / "gone").string()));
}

TEST_P(Worktrees, EnvFilesAreCopiedAndNeverOverwritten) {
  const fs::path from = t.sb / "from";
  const fs::path to = t.sb / "to";
  test::write_file(from / ".env", "new\n");
  test::write_file(from / ".env.local", "local\n");
  test::write_file(from / ".envrc", "rc\n");
  test::write_file(from / ".env.example", "example\n");
  test::write_file(from / ".en", "short\n");
  test::write_file(from / "env", "plain\n");
  fs::create_directories(from / ".env.d");
  test::write_file(to / ".env", "kept\n");
  fs::create_directories(to);
  fs::create_symlink(t.sb / "outside", to / ".env.example");  // never written through
  copy_env_files(t.target(from), to.string());
  EXPECT_EQ(test::read_file(to / ".env"), "kept\n");
  EXPECT_EQ(test::read_file(to / ".env.local"), "local\n");
  EXPECT_EQ(test::read_file(to / ".envrc"), "rc\n");  // the rule is the prefix
  EXPECT_FALSE(fs::exists(t.sb / "outside"));
  EXPECT_FALSE(fs::exists(to / ".en"));
  EXPECT_FALSE(fs::exists(to / "env"));
  EXPECT_FALSE(fs::exists(to / ".env.d"));
  // A source that is gone copies nothing and fails nothing.
  copy_env_files(t.target(t.sb / "gone"), to.string());
}

TEST_P(Worktrees, StartingADraftKeepsItsIdentity) {
  auto repo = t.sb.repo("project");
  Project& p = t.add_project("Project", repo);
  Task draft;
  draft.id = "draft-1";
  draft.project_id = p.id;
  draft.title = "Meu rascunho";
  draft.prompt = "  Fazer a coisa  ";
  draft.agent = Agent::gemini;
  draft.created_at = 1000;
  draft.column_since = 1000;
  draft.pinned = true;
  draft.after = After{"other", "abc"};
  draft.draft = Draft{};
  t.board.tasks.push_back(draft);

  NewTask r = TaskSandbox::request(draft.prompt);
  r.agent = draft.agent;
  r.install_deps = true;
  auto started = start_draft_task(t.board, p, draft, r, NameLanguage::portuguese);
  ASSERT_TRUE(started.ok()) << started.error();
  EXPECT_EQ(started->id, "draft-1");
  EXPECT_EQ(started->title, "Meu rascunho");
  EXPECT_EQ(started->prompt, "  Fazer a coisa  ");
  EXPECT_EQ(started->agent, Agent::gemini);
  EXPECT_EQ(started->after, draft.after);
  EXPECT_EQ(started->created_at, 1000u);
  EXPECT_GT(started->column_since, 1000u);
  EXPECT_FALSE(started->pinned);
  EXPECT_FALSE(started->draft);
  EXPECT_TRUE(started->install_deps);
  EXPECT_EQ(started->branch, "kivo/meu-rascunho");  // the name comes from the draft's title
  EXPECT_EQ(started->column, "progress");

  EXPECT_EQ(start_draft_task(t.board, p, *started, r, NameLanguage::portuguese).error(),
            task_already_started_text);

  // What the start sets goes onto the stored record; a rename made meanwhile stays.
  Task stored = draft;
  stored.title = "Renomeado";
  stored.after.reset();
  apply_started_fields(stored, *started);
  EXPECT_EQ(stored.title, "Renomeado");
  EXPECT_FALSE(stored.after);
  EXPECT_EQ(stored.worktree, started->worktree);
  EXPECT_EQ(stored.branch, started->branch);
  EXPECT_EQ(stored.port, started->port);
  EXPECT_EQ(stored.column, started->column);
  EXPECT_FALSE(stored.draft);
  EXPECT_FALSE(stored.pinned);
}

TEST_P(Worktrees, DeletingRemovesWorktreesAndTaskFolderButKeepsTheBranch) {
  auto repo = t.sb.repo("project");
  Project& p = t.add_project("Project", repo);
  auto made = t.create(p, TaskSandbox::request("Fix login"));
  ASSERT_TRUE(made.ok()) << made.error();
  test::write_file(fs::path(made->worktree) / "uncommitted.txt", "work\n");
  const auto before = test::picture(repo);
  ASSERT_TRUE(delete_task_worktrees(p, *made).ok());
  EXPECT_FALSE(fs::exists(root() / "fix-login"));
  EXPECT_TRUE(fs::exists(root()));
  EXPECT_TRUE(t.has_branch(repo, "kivo/fix-login"));
  EXPECT_EQ(t.worktrees(repo), std::vector<std::string>{repo.string()});
  EXPECT_EQ(test::picture(repo), before);

  auto s = sub_repo_project(t);
  Project& subs = t.add_project("Multi", s.top, false, {{"api", "main"}, {"web", "main"}});
  auto multi = t.create(subs, TaskSandbox::request("Both"));
  ASSERT_TRUE(multi.ok()) << multi.error();
  const auto top_before = test::picture(s.top);
  ASSERT_TRUE(delete_task_worktrees(subs, *multi).ok());
  EXPECT_FALSE(fs::exists(t.home() / "kivo" / "multi" / "both"));
  EXPECT_EQ(test::picture(s.top), top_before);
  for (const auto& r : {s.api, s.web}) {
    EXPECT_TRUE(t.has_branch(r, "kivo/both"));
    EXPECT_EQ(t.worktrees(r), std::vector<std::string>{r.string()});
  }
}

TEST_P(Worktrees, DeletingATaskWhoseWorktreeWasRemovedByHandSucceeds) {
  auto repo = t.sb.repo("project");
  Project& p = t.add_project("Project", repo);
  auto made = t.create(p, TaskSandbox::request("Fix login"));
  ASSERT_TRUE(made.ok()) << made.error();
  fs::remove_all(made->worktree);
  ASSERT_TRUE(delete_task_worktrees(p, *made).ok());
  EXPECT_FALSE(fs::exists(root() / "fix-login"));
  EXPECT_EQ(t.worktrees(repo), std::vector<std::string>{repo.string()});

  // The whole task folder gone by hand is no obstacle either.
  auto again = t.create(p, TaskSandbox::request("Fix login"));
  ASSERT_TRUE(again.ok()) << again.error();
  fs::remove_all(root());
  EXPECT_TRUE(delete_task_worktrees(p, *again).ok());
}

TEST_P(Worktrees, ATasksOwnFilesInTheKivoFolderGoAndNothingElse) {
  const fs::path kivo = t.home() / ".kivo";
  const std::string id = "0b6f7e1c-task";
  const fs::path own[] = {kivo / "status" / id, kivo / "settings" / (id + ".json"),
                          kivo / "bus" / "turns" / (id + ".json"),
                          kivo / "bus" / id / "in" / "r.txt"};
  for (const auto& f : own) test::write_file(f, "x");
  const fs::path others[] = {kivo / "status" / "other", kivo / "bus" / "other" / "notice",
                             kivo / "bus" / "turns" / "other.json", kivo / "bin" / "kivo"};
  for (const auto& f : others) test::write_file(f, "x");
  const core::Location at = t.at(t.sb / "anywhere");
  // Ids that are not plain names name nothing.
  for (const std::string bad : {"", ".", "..", "../bin", "a/b", "a\\b"}) {
    EXPECT_TRUE(task_file_paths(at, kivo.string(), bad).empty()) << bad;
    remove_task_files(at, bad);
  }
  remove_task_files(at, id);
  for (const auto& f : own) EXPECT_FALSE(fs::exists(f)) << f;
  EXPECT_FALSE(fs::exists(kivo / "bus" / id));
  for (const auto& f : others) EXPECT_TRUE(fs::exists(f)) << f;
}

TEST_P(Worktrees, AWorktreeThatCannotBeRemovedIsReportedAndItsFolderStays) {
  auto repo = t.sb.repo("project");
  Project& p = t.add_project("Project", repo);
  auto made = t.create(p, TaskSandbox::request("Fix login"));
  ASSERT_TRUE(made.ok()) << made.error();
  t.sb.git(repo, {"worktree", "lock", made->worktree});  // remove --force refuses a locked one
  auto removed = delete_task_worktrees(p, *made);
  ASSERT_FALSE(removed.ok());
  EXPECT_NE(removed.error().find("locked"), std::string::npos) << removed.error();
  EXPECT_TRUE(fs::exists(fs::path(made->worktree) / "README.md"));
}

// A task folder that cannot be confirmed as Kivo's keeps the task: its worktree stays on disk and
// registered in git, and the answer says why, as a failed `git worktree remove` would.
TEST_P(Worktrees, ATaskFolderThatCannotBeConfirmedIsReportedAndItsWorktreeStays) {
  auto repo = t.sb.repo("project");
  Project& p = t.add_project("Project", repo);
  struct Case {
    std::string name;
    std::function<fs::path(const fs::path& task_folder)> spoil;  // answers where the files are
    bool wsl_only = false;
    bool local_only = false;
  };
  const Case cases[] = {
      {"a link leads the task folder elsewhere",
       [&](const fs::path& folder) {
         const fs::path moved = t.sb / "moved";
         fs::rename(folder, moved);
         fs::create_directory_symlink(moved, folder);
         return moved;
       }},
      {"the folder cannot be examined (a loop of links on its path)",
       [&](const fs::path& folder) {
         const fs::path moved = t.sb / "moved-key";
         fs::rename(folder.parent_path(), moved);
         fs::create_directory_symlink(folder.parent_path(), folder.parent_path());
         return moved / folder.filename();
       },
       false, true},
      {"the distribution does not start",
       [&](const fs::path& folder) {
         fs::path dir = t.home().parent_path();
         test::write_file(dir / "stopped", "");
         return folder;
       },
       true},
  };
  for (const Case& c : cases) {
    if ((c.wsl_only && t.road() != Road::wsl) || (c.local_only && t.road() != Road::local))
      continue;
    SCOPED_TRACE(c.name);
    auto made = t.create(p, TaskSandbox::request("Fix login"));
    ASSERT_TRUE(made.ok()) << made.error();
    const fs::path task_folder = fs::path(made->worktree).parent_path();
    const fs::path files = c.spoil(task_folder) / "project";
    auto removed = delete_task_worktrees(p, *made);
    ASSERT_FALSE(removed.ok());
    const std::string prefix =
        "não deu para conferir a pasta da tarefa (" + task_folder.string() + "): ";
    EXPECT_TRUE(removed.error().starts_with(prefix)) << removed.error();
    EXPECT_GT(removed.error().size(), prefix.size()) << removed.error();
    fs::remove(t.home().parent_path() / "stopped");
    EXPECT_TRUE(fs::exists(files / "README.md"));
    const auto known = t.worktrees(repo);
    EXPECT_NE(std::find(known.begin(), known.end(), made->worktree), known.end());
    // Put back as it was, the folder is Kivo's again and goes.
    if (fs::is_symlink(task_folder.parent_path())) {
      fs::remove(task_folder.parent_path());
      fs::rename(files.parent_path().parent_path(), task_folder.parent_path());
    } else if (fs::is_symlink(task_folder)) {
      fs::remove(task_folder);
      fs::rename(files.parent_path(), task_folder);
    }
    ASSERT_TRUE(delete_task_worktrees(p, *made).ok());
    EXPECT_FALSE(fs::exists(task_folder));
    EXPECT_EQ(t.worktrees(repo), std::vector<std::string>{repo.string()});
  }
}

// Every kind of task, also with a stored worktree a hand-edited state file may hold, leaves the
// project folder and its files exactly as they were.
TEST_P(Worktrees, DeletingAnyKindOfTaskLeavesTheProjectFolderUntouched) {
  auto repo = t.sb.repo("project");
  test::write_file(repo / "sub" / "deep" / "file.txt", "keep\n");
  test::write_file(repo / ".env", "SECRET=1\n");
  Project& p = t.add_project("Project", repo);
  auto real = t.create(p, TaskSandbox::request("Real task"));
  ASSERT_TRUE(real.ok()) << real.error();
  // Another worktree of the repository that the user made outside the task root.
  t.sb.git(repo, {"worktree", "add", "-q", "-b", "hotfix", (t.sb / "hotfix").string(), "main"});
  test::write_file(t.sb / "hotfix" / "wip.txt", "unsaved\n");
  // A project that lies where a task folder would: in the task root itself.
  auto nested = t.sb.repo("nested", false);
  fs::create_directories(t.home() / "kivo" / "other");
  fs::rename(nested, t.home() / "kivo" / "other" / "nested");
  nested = t.home() / "kivo" / "other" / "nested";
  test::write_file(nested / "sub" / "x.txt", "x\n");
  Project& inside = t.add_project("Nested", nested);

  auto kinds = [&](const Project& project, const fs::path& folder) {
    std::vector<Task> out;
    Task base;
    base.id = "hand";
    base.project_id = project.id;
    base.branch = "kivo/hand";
    for (const fs::path& w : {folder, folder / "sub", folder / "sub" / "deep", folder.parent_path(),
                              t.sb / "hotfix", folder / ".." / "project", t.home()}) {
      Task single = base;
      single.worktree = w.string();
      out.push_back(single);
      Task subs = single;
      subs.repos = {{"sub", "main"}, {"..", "main"}, {"deep", "main"}};
      out.push_back(subs);
      Task in_place = single;
      in_place.in_project = true;
      out.push_back(in_place);
      Task draft = single;
      draft.draft = Draft{};
      out.push_back(draft);
    }
    return out;
  };

  for (const Project* project : {&p, &inside}) {
    const fs::path folder = project->location.path;
    const auto before = test::picture(folder);
    const auto hotfix = test::picture(t.sb / "hotfix");
    for (const Task& task : kinds(*project, folder)) {
      (void)delete_task_worktrees(*project, task);
      ASSERT_EQ(test::picture(folder), before) << task.worktree << " repos " << task.repos.size();
      ASSERT_EQ(test::picture(t.sb / "hotfix"), hotfix) << task.worktree;
      ASSERT_TRUE(fs::exists(folder / ".git" / "HEAD"));
    }
    EXPECT_EQ(t.worktrees(repo).size(), 3u);  // main, the real task, the hotfix
  }
  ASSERT_TRUE(delete_task_worktrees(p, *real).ok());
  EXPECT_EQ(t.worktrees(repo),
            (std::vector<std::string>{repo.string(), (t.sb / "hotfix").string()}));
}

TEST_P(Worktrees, LeftoverFoldersAreRemovedOnlyTwoLevelsBelowTheHomeRoots) {
  auto repo = t.sb.repo("project");
  const Location at = t.at(repo);
  const fs::path home = t.home();
  auto make = [](const fs::path& f) {
    test::write_file(f / "inside" / "file.txt", "x");
    return f;
  };
  remove_leftover_folder(at, make(home / "kivo" / "key" / "name").string());
  EXPECT_FALSE(fs::exists(home / "kivo" / "key" / "name"));
  EXPECT_TRUE(fs::exists(home / "kivo" / "key"));
  remove_leftover_folder(at, make(home / "kivo-tasks" / "key" / "name").string());
  EXPECT_FALSE(fs::exists(home / "kivo-tasks" / "key" / "name"));

  for (const fs::path& kept :
       {home / "kivo" / "key", home / "kivo" / "a" / "b" / "c",
        t.sb / "elsewhere" / "kivo" / "key" / "name", home / "other" / "key" / "name"}) {
    remove_leftover_folder(at, make(kept).string());
    EXPECT_TRUE(fs::exists(kept / "inside" / "file.txt")) << kept;
  }
  remove_leftover_folder(at, (home / "kivo" / "key" / "..").string());
  remove_leftover_folder(at, (home / "kivo" / "." / "key").string());
  EXPECT_TRUE(fs::exists(home / "kivo" / "key"));

  // Links are resolved: a task folder that leads elsewhere stays, and so does what it leads to.
  fs::create_directories(home / "kivo" / "key");
  fs::create_symlink(repo, home / "kivo" / "key" / "link");
  remove_leftover_folder(at, (home / "kivo" / "key" / "link").string());
  EXPECT_TRUE(fs::exists(repo / "README.md"));
  fs::create_directories(t.sb / "target" / "name");
  fs::create_symlink(t.sb / "target", home / "kivo" / "via");
  remove_leftover_folder(at, (home / "kivo" / "via" / "name").string());
  EXPECT_TRUE(fs::exists(t.sb / "target" / "name"));
}

// Creations of the same name at the same moment, from the same snapshot: each claims a task
// folder of its own, so all succeed side by side. git's own worktree commands must not meet:
// with several at once in one repository, one reads another's half-written entry and fails.
TEST(WorktreeRace, CreationsAtTheSameMomentTakeDifferentNames) {
  constexpr int at_once = 6;
  TaskSandbox t(Road::local);
  auto repo = t.sb.repo("project");
  Project& p = t.add_project("Project", repo);
  for (int round = 0; round < 5; ++round) {
    const AppState snapshot = t.board;
    std::vector<std::optional<Result<Task>>> made(at_once);
    std::vector<std::thread> creators;
    for (auto& slot : made) {
      creators.emplace_back([&] {
        slot.emplace(create_task_worktree(snapshot, p, TaskSandbox::request("Race"), std::nullopt,
                                          NameLanguage::portuguese));
      });
    }
    for (auto& c : creators) c.join();
    std::set<std::string> worktrees, branches;
    for (auto& m : made) {
      ASSERT_TRUE(m->ok()) << m->error();
      worktrees.insert((*m)->worktree);
      branches.insert((*m)->branch);
    }
    EXPECT_EQ(worktrees.size(), made.size());
    EXPECT_EQ(branches.size(), made.size());
    for (auto& m : made) {
      const Task& task = m->value();
      EXPECT_EQ(t.sb.git(task.worktree, {"rev-parse", "--abbrev-ref", "HEAD"}), task.branch + "\n");
      ASSERT_TRUE(delete_task_worktrees(p, task).ok());
      t.sb.git(repo, {"branch", "-q", "-D", task.branch});
    }
  }
  EXPECT_EQ(t.worktrees(repo), std::vector<std::string>{repo.string()});
}

TEST(TaskPorts, LowestFreePortAndTheSharedLastOne) {
  std::vector<Task> tasks(3);
  tasks[0].port = 3100;
  tasks[1].port = 3102;
  tasks[2].port = 0;
  EXPECT_EQ(pick_port(tasks), 3101);
  EXPECT_EQ(pick_port({}), 3100);
  std::vector<Task> full;
  for (int p = 3100; p <= 3999; ++p) {
    Task t;
    t.id = std::to_string(p);
    t.port = static_cast<std::uint16_t>(p);
    full.push_back(t);
  }
  EXPECT_EQ(pick_port(full), 3999);

  Task record;
  record.id = "new";
  record.port = 3100;
  EXPECT_EQ(settle_port(tasks, record), 3101);  // held by another task: picked again
  record.port = 3101;
  EXPECT_EQ(settle_port(tasks, record), 3101);
  tasks[0].id = "new";  // the task's own stored record does not count as a clash
  record.port = 3100;
  EXPECT_EQ(settle_port(tasks, record), 3100);
}

TEST(TaskFolders, OnePerSubRepositoryOfAStartedTask) {
  Project p;
  p.location = Location::windows("C:\\src\\app");
  p.git = false;
  p.repos = {{"api", "main"}, {"web", "dev"}};
  Task t;
  t.worktree = "C:\\Users\\a\\kivo\\app\\x\\app";
  t.repos = {{"api", "main"}};
  auto own = task_folders(p, t);
  ASSERT_EQ(own.size(), 1u);
  EXPECT_EQ(own[0].folder, FolderTarget::windows("C:\\Users\\a\\kivo\\app\\x\\app\\api"));
  EXPECT_EQ(own[0].project_folder, FolderTarget::windows("C:\\src\\app\\api"));
  t.in_project = true;
  auto in_place = task_folders(p, t);
  ASSERT_EQ(in_place.size(), 2u);
  EXPECT_EQ(in_place[1].folder, FolderTarget::windows("C:\\src\\app\\web"));
  EXPECT_EQ(in_place[1].base_branch, "dev");
  EXPECT_EQ(in_place[1].folder, in_place[1].project_folder);
  p.git = true;
  EXPECT_TRUE(task_folders(p, t).empty());
  t.in_project = false;
  t.draft = Draft{};
  EXPECT_TRUE(task_folders(p, t).empty());
}

}  // namespace
}  // namespace kivo::core
