// The git commands over the dispatcher: adding projects, branches, and a task's changes, diff
// and new files, checked against real repositories and the saved state.
#include <gtest/gtest.h>

#include "desktop_fixture.hpp"
#include "kivo/core/board/state_json.hpp"
#include "kivo/core/git/merges.hpp"
#include "kivo_test/git_fixture.hpp"

namespace kivo::desktop {
namespace {

using test::DesktopFixture;
namespace fs = std::filesystem;

Json add(DesktopFixture& d, const std::string& path, std::optional<std::string> mode = {}) {
  Json args = {{"path", path}};
  if (mode) args["mode"] = *mode;
  auto r = d.call("add_project", args);
  return r.ok() ? *r : Json(r.error());
}

TEST(GitCommands, AddProjectRecordsARepositoryAtItsTopLevelOnce) {
  kivo::test::GitSandbox sb;
  auto repo = sb.repo("app");
  fs::create_directories(repo / "src");
  DesktopFixture d;
  Json p = add(d, (repo / "src").string());
  ASSERT_TRUE(p.is_object()) << p;
  EXPECT_EQ(p["name"], "app");
  EXPECT_EQ(p["location"], Json({{"kind", "local"}, {"path", repo.string()}}));
  EXPECT_EQ(p["base_branch"], "main");
  EXPECT_EQ(p["git"], true);
  EXPECT_EQ(p["id"].get<std::string>().size(), 36u);
  EXPECT_EQ(add(d, repo.string()), Json("esse projeto já está na lista"));
  auto saved = core::read_app_state(kivo::test::read_file(d.state_path()));
  ASSERT_TRUE(saved.ok());
  EXPECT_EQ(saved->projects.size(), 1u);
}

TEST(GitCommands, APlainFolderAnswersNotGitThenInitOrPlain) {
  kivo::test::GitSandbox sb;
  auto folder = sb / "plain";
  fs::create_directories(folder);
  DesktopFixture d;
  EXPECT_EQ(add(d, folder.string()), Json("NOT_GIT"));
  Json plain = add(d, folder.string(), "plain");
  EXPECT_EQ(plain["git"], false);
  EXPECT_FALSE(plain.contains("repos"));
  // The same folder written another way is the same project.
  for (const std::string& again : {(sb / "plain/../plain").string(), "/" + folder.string(),
                                   folder.string() + "/", (sb / "./plain").string()})
    EXPECT_EQ(add(d, again, "plain"), Json("esse projeto já está na lista")) << again;
  auto other = sb / "other";
  fs::create_directories(other);
  Json init = add(d, other.string(), "init");
  EXPECT_EQ(init["git"], true);
  EXPECT_EQ(init["base_branch"], "main");
}

TEST(GitCommands, BranchesOfTheProjectFolder) {
  kivo::test::GitSandbox sb;
  auto repo = sb.repo("app");
  DesktopFixture d;
  std::string id = add(d, repo.string())["id"];
  EXPECT_EQ(*d.call("list_branches", {{"projectId", id}}), Json::array({"main"}));
  EXPECT_EQ(*d.call("current_branch", {{"projectId", id}}), Json("main"));
  EXPECT_EQ(d.call("list_branches", {{"projectId", "nope"}}).error(), "projeto não encontrado");
  EXPECT_EQ(d.call("current_branch", {{"projectId", "nope"}}).error(), "projeto não encontrado");
}

TEST(GitCommands, TaskChangesDiffAndNewFile) {
  kivo::test::GitSandbox sb;
  auto repo = sb.repo("app");
  auto wt = sb / "wt";
  ASSERT_TRUE(
      core::worktree_add(core::FolderTarget::local(repo.string()), "kivo/t", wt.string(), "main")
          .ok());
  kivo::test::write_file(wt / "README.md", "changed\n");
  kivo::test::write_file(wt / "new.md", "n\n");
  core::AppState state;
  core::Project p;
  p.id = "p";
  p.location = core::Location::local(repo.string());
  p.base_branch = "main";
  state.projects.push_back(p);
  core::Task t;
  t.id = "t";
  t.project_id = "p";
  t.worktree = wt.string();
  state.tasks.push_back(t);
  DesktopFixture d(state);

  auto changes = d.call("task_changes", {{"taskId", "t"}});
  ASSERT_TRUE(changes.ok()) << changes.error();
  EXPECT_EQ(*changes, Json::parse(R"({"files":[
      {"path":"README.md","added":1,"removed":1,"kind":"changed"},
      {"path":"new.md","added":null,"removed":null,"kind":"new"}],"failed":null})"));
  auto diff = d.call("task_diff", {{"taskId", "t"}});
  ASSERT_TRUE(diff.ok());
  EXPECT_EQ(diff->get<std::string>().rfind("diff --git a/README.md b/README.md\n", 0), 0u);
  auto file = d.call("task_new_file", {{"taskId", "t"}, {"path", "new.md"}});
  EXPECT_EQ(*file,
            Json("diff --git a/new.md b/new.md\nnew file\n--- /dev/null\n+++ b/new.md\n+n\n"));
  EXPECT_EQ(d.call("task_new_file", {{"taskId", "t"}, {"path", "../x"}}).error(),
            "arquivo inválido");
  EXPECT_EQ(d.call("task_changes", {{"taskId", "x"}}).error(), "tarefa não encontrada");
}

}  // namespace
}  // namespace kivo::desktop
