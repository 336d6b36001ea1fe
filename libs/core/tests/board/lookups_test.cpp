// Tests of the shared lookups of a task and its project.
#include "kivo/core/board/lookups.hpp"

#include <gtest/gtest.h>

#include "kivo/core/board/unix_now.hpp"

namespace kivo::core {
namespace {

AppState board() {
  AppState s;
  Project p;
  p.id = "p";
  p.name = "first";
  Project twin = p;
  twin.name = "second with the same id";
  Project other;
  other.id = "q";
  s.projects = {p, twin, other};
  Task started;
  started.id = "started";
  started.project_id = "p";
  started.started = false;  // its terminal has not lived long enough yet
  Task draft = started;
  draft.id = "draft";
  draft.draft = Draft{};
  Task orphan = started;
  orphan.id = "orphan";
  orphan.project_id = "removed";
  Task dup1 = started;
  dup1.id = "dup";
  dup1.title = "first";
  Task dup2 = dup1;
  dup2.title = "second";
  dup2.project_id = "removed";
  Task in_q = started;
  in_q.id = "in-q";
  in_q.project_id = "q";
  s.tasks = {started, draft, orphan, dup1, dup2, in_q};
  return s;
}

TEST(Lookups, FindTaskAndProjectAnswersCopiesOrTheTwoTexts) {
  const AppState s = board();
  EXPECT_EQ(find_task_and_project(AppState{}, "x").error(), "tarefa não encontrada");
  EXPECT_EQ(find_task_and_project(s, "x").error(), "tarefa não encontrada");
  EXPECT_EQ(find_task_and_project(s, "orphan").error(), "projeto não encontrado");
  auto found = find_task_and_project(s, "started");
  ASSERT_TRUE(found.ok());
  EXPECT_EQ(found->task, s.tasks[0]);
  EXPECT_EQ(found->project.name, "first");  // the first project with the id
  // Two tasks with one id: the first in stored order, and no other is tried.
  auto dup = find_task_and_project(s, "dup");
  ASSERT_TRUE(dup.ok());
  EXPECT_EQ(dup->task.title, "first");
  EXPECT_EQ(find_task_and_project(s, "du").error(), "tarefa não encontrada");
}

TEST(Lookups, RequireStartedTaskRefusesDraftsOnly) {
  const AppState s = board();
  EXPECT_EQ(require_started_task(s, "draft").error(), "tarefa ainda não começou");
  EXPECT_TRUE(require_started_task(s, "started").ok());
  EXPECT_EQ(require_started_task(s, "orphan").error(), "projeto não encontrado");
  EXPECT_EQ(require_started_task(s, "none").error(), "tarefa não encontrada");
}

TEST(Lookups, CloneTaskRecordsWalksOneProjectInOrder) {
  const AppState s = board();
  std::vector<std::string> ids;
  for (Task t : clone_task_records_iter(s.tasks, "p")) ids.push_back(t.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"started", "draft", "dup"}));
  EXPECT_TRUE(clone_task_records_iter(s.tasks, "none").empty());
}

TEST(Lookups, FindByIdGivesTheStoredRecord) {
  AppState s = board();
  ASSERT_NE(find_task(s, "draft"), nullptr);
  find_task(s, "draft")->title = "changed";
  EXPECT_EQ(s.tasks[1].title, "changed");
  EXPECT_EQ(find_project(s, "q"), &s.projects[2]);
  EXPECT_EQ(find_project(s, "nope"), nullptr);
}

TEST(Lookups, ProjectDistrosAreTheWslProjectsDistributionsSortedByByteOnce) {
  AppState s;
  auto add = [&](Location at) {
    Project p;
    p.location = std::move(at);
    s.projects.push_back(p);
  };
  add(Location::wsl("ubuntu", "/a"));
  add(Location::local("/b"));
  add(Location::wsl("Debian", "/c"));
  add(Location::wsl("ubuntu", "/d"));
  add(Location::windows("C:\\e"));
  EXPECT_EQ(project_distros(s), (std::vector<std::string>{"Debian", "ubuntu"}));
  EXPECT_TRUE(project_distros(AppState{}).empty());
}

TEST(UnixNow, IsTheSystemClockInSeconds) {
  const auto before = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  const auto now = unix_now();
  EXPECT_GE(now, static_cast<std::uint64_t>(before));
  EXPECT_LE(now, static_cast<std::uint64_t>(before) + 1);
}

}  // namespace
}  // namespace kivo::core
