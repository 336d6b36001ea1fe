// Tests of the pull-request refresher: the due rule, the queue and its one thread, the choice
// among several repositories, and saving only on a change; against real git repositories with a
// bare origin and stand-in gh and az programs.
#include <gtest/gtest.h>

#include <algorithm>

#include "kivo/core/board/unix_now.hpp"
#include "kivo/core/pr/refresher.hpp"
#include "kivo_test/scoped_durations.hpp"
#include "pr_fixture.hpp"

using namespace kivo::core;
using kivo::test::PrWorld;
using kivo::test::RecordingHost;
using kivo::test::ScopedDurations;

namespace {

Task task_with_pr(std::optional<PrInfo> pr) {
  Task t;
  t.id = "t1";
  t.branch = "kivo/x";
  t.pr = std::move(pr);
  return t;
}

std::string gh_list(int number, const std::string& state, bool draft = false) {
  return "[{\"number\":" + std::to_string(number) + ",\"state\":\"" + state +
         "\",\"isDraft\":" + (draft ? "true" : "false") +
         ",\"url\":\"https://github.com/o/r/pull/" + std::to_string(number) + "\"}]";
}

// A project at <world>/project whose two sub-repositories a and b each have a bare origin, and a
// started task whose worktree <world>/task holds both on branch kivo/x with one commit.
struct TwoRepoBoard {
  explicit TwoRepoBoard(PrWorld& world, bool push_a = true, bool push_b = true) {
    const auto project_dir = world / "project";
    const auto task_dir = world / "task";
    for (const char* dir : {"a", "b"}) {
      world.make_repo(project_dir / dir, dir);
      world.make_task_branch(project_dir / dir, task_dir / dir, "kivo/x",
                             {std::string("work in ") + dir});
    }
    if (push_a) world.push_and_fetch(task_dir / "a", project_dir / "a", "kivo/x");
    if (push_b) world.push_and_fetch(task_dir / "b", project_dir / "b", "kivo/x");

    Project p;
    p.id = "p1";
    p.name = "project";
    p.location = Location::local(project_dir.string());
    p.base_branch = "main";
    p.git = false;
    p.repos = {{"a", "main"}, {"b", "main"}};
    Task t;
    t.id = "t1";
    t.project_id = "p1";
    t.title = "Task";
    t.branch = "kivo/x";
    t.worktree = task_dir.string();
    t.repos = {{"a", "main"}, {"b", "main"}};
    state.projects.push_back(p);
    state.tasks.push_back(t);
  }
  AppState state;
};

std::shared_ptr<RecordingHost> refresh(AppState state, const std::string& project = "p1") {
  auto host = std::make_shared<RecordingHost>(std::move(state));
  EXPECT_TRUE(queue_pr_refresh(*host, project));
  EXPECT_TRUE(host->wait_idle());
  return host;
}

}  // namespace

TEST(PrRefreshDue, IntervalsFollowTheStateOfThePullRequest) {
  const std::uint64_t now = 1'000'000;
  struct Case {
    const char* what;
    std::optional<PrInfo> pr;
    std::optional<std::uint64_t> last_attempt;
    bool due;
  };
  const Case cases[] = {
      {"no pull request", std::nullopt, std::nullopt, true},
      {"open, 599 s", PrInfo{1, PrState::open, "u", now - 599}, std::nullopt, false},
      {"open, 600 s", PrInfo{1, PrState::open, "u", now - 600}, std::nullopt, true},
      {"draft, 600 s", PrInfo{1, PrState::draft, "u", now - 600}, std::nullopt, true},
      {"merged, 5 h", PrInfo{1, PrState::merged, "u", now - 5 * 3600}, std::nullopt, false},
      {"merged, 6 h", PrInfo{1, PrState::merged, "u", now - 21600}, std::nullopt, true},
      {"closed, 6 h - 1 s", PrInfo{1, PrState::closed, "u", now - 21599}, std::nullopt, false},
      {"checked in the future", PrInfo{1, PrState::open, "u", now + 50}, std::nullopt, false},
      {"nothing found 300 s ago", std::nullopt, now - 300, false},
      {"nothing found 600 s ago", std::nullopt, now - 600, true},
      {"old pr, recent attempt", PrInfo{1, PrState::open, "u", now - 9999}, now - 10, false},
  };
  for (const auto& c : cases) {
    std::map<std::string, std::uint64_t> attempts;
    if (c.last_attempt) attempts["t1"] = *c.last_attempt;
    EXPECT_EQ(pr_refresh_due(task_with_pr(c.pr), now, attempts), c.due) << c.what;
  }
}

TEST(PrRefreshDue, LocationKindTexts) {
  EXPECT_EQ(location_kind_text(Location::windows("C:\\x")), "windows");
  EXPECT_EQ(location_kind_text(Location::local("/x")), "local");
  EXPECT_EQ(location_kind_text(Location::wsl("Ubuntu-22.04", "/x")), "wsl:Ubuntu-22.04");
  EXPECT_EQ(location_kind_text(FolderTarget::wsl("Debian", "/y")), "wsl:Debian");
}

TEST(PrRefresher, UnknownProjectIsRefused) {
  auto host = std::make_shared<RecordingHost>(AppState{});
  auto st = queue_pr_refresh(*host, "nope");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), "projeto não encontrado");
}

TEST(PrRefresher, OpenBeatsMerged) {
  PrWorld world;
  TwoRepoBoard board(world);
  world.answer("gh-pr-list", 0, gh_list(4, "MERGED"), "a");
  world.answer("gh-pr-list", 0, gh_list(9, "OPEN"), "b");
  auto host = refresh(board.state);
  const auto pr = host->state().tasks[0].pr;
  ASSERT_TRUE(pr);
  EXPECT_EQ(pr->number, 9u);
  EXPECT_EQ(pr->state, PrState::open);
  EXPECT_EQ(host->saves(), 1);
  ASSERT_EQ(host->events().size(), 1u);
  EXPECT_EQ(host->events()[0].first, "t1");
  EXPECT_EQ(host->events()[0].second, pr);
  // gh was asked in each task folder with the exact query.
  const auto gh = world.args_of("gh");
  EXPECT_EQ(
      std::count(gh.begin(), gh.end(),
                 "pr list --head kivo/x --state all --limit 1 --json number,state,isDraft,url"),
      2);
}

TEST(PrRefresher, MergedThenClosedGivesClosedAndBothMergedGiveTheFirst) {
  {
    PrWorld world;
    TwoRepoBoard board(world);
    world.answer("gh-pr-list", 0, gh_list(4, "MERGED"), "a");
    world.answer("gh-pr-list", 0, gh_list(5, "CLOSED"), "b");
    auto host = refresh(board.state);
    ASSERT_TRUE(host->state().tasks[0].pr);
    EXPECT_EQ(host->state().tasks[0].pr->number, 5u);
    EXPECT_EQ(host->state().tasks[0].pr->state, PrState::closed);
  }
  {
    PrWorld world;
    TwoRepoBoard board(world);
    world.answer("gh-pr-list", 0, gh_list(4, "MERGED"), "a");
    world.answer("gh-pr-list", 0, gh_list(5, "MERGED"), "b");
    auto host = refresh(board.state);
    ASSERT_TRUE(host->state().tasks[0].pr);
    EXPECT_EQ(host->state().tasks[0].pr->number, 4u);
  }
}

TEST(PrRefresher, MergedWhileAnotherRepositoryHasNoneClearsTheStoredPr) {
  PrWorld world;
  TwoRepoBoard board(world);
  board.state.tasks[0].pr = PrInfo{4, PrState::merged, "old", 1};
  world.answer("gh-pr-list", 0, gh_list(4, "MERGED"), "a");
  world.answer("gh-pr-list", 0, "[]", "b");
  auto host = refresh(board.state);
  EXPECT_FALSE(host->state().tasks[0].pr);
  EXPECT_EQ(host->saves(), 1);
  ASSERT_EQ(host->events().size(), 1u);
  EXPECT_EQ(host->events()[0].second, std::nullopt);
  std::lock_guard lock(host->refresher().mutex);
  EXPECT_TRUE(host->refresher().state.last_attempt.contains("t1"));
}

TEST(PrRefresher, UnchangedAnswerSavesNothingAndSendsNoEvent) {
  PrWorld world;
  TwoRepoBoard board(world, true, false);  // only a's branch is on origin
  const std::uint64_t old = unix_now() - 700;
  board.state.tasks[0].pr = PrInfo{9, PrState::open, "https://github.com/o/r/pull/9", old};
  world.answer("gh-pr-list", 0, gh_list(9, "OPEN"), "a");
  auto host = refresh(board.state);
  const auto pr = host->state().tasks[0].pr;
  ASSERT_TRUE(pr);
  EXPECT_GT(pr->checked_at, old);
  EXPECT_EQ(host->saves(), 0);
  EXPECT_TRUE(host->events().empty());
  // Only the repository whose origin knows the branch was asked.
  const auto calls = world.calls();
  for (const auto& c : calls) {
    if (c.starts_with("gh ") && c.find("\tpr list") != std::string::npos) {
      EXPECT_NE(c.find((world / "task/a").string()), std::string::npos) << c;
    }
  }
}

TEST(PrRefresher, OneThreadHoweverManyCalls) {
  PrWorld world;
  TwoRepoBoard board(world);
  // Three more tasks on the same repositories.
  for (int i = 2; i <= 4; ++i) {
    Task t = board.state.tasks[0];
    t.id = "t" + std::to_string(i);
    board.state.tasks.push_back(t);
  }
  world.answer("gh-pr-list", 0, gh_list(9, "OPEN"));
  kivo::test::ScopedEnv delay("KIVO_STANDIN_DELAY", "0.05");
  auto host = std::make_shared<RecordingHost>(board.state);
  // The six calls all land before the thread takes its first id: a task whose turn has begun
  // is due again for a later call (nothing about it is stored yet), and would be asked twice.
  host->hold_refresher_thread();
  for (int i = 0; i < 6; ++i) ASSERT_TRUE(queue_pr_refresh(*host, "p1"));
  {
    std::lock_guard lock(host->refresher().mutex);
    EXPECT_EQ(host->refresher().state.queue.size(), 4u);
    EXPECT_TRUE(host->refresher().state.worker_running);
  }
  host->release_refresher_thread();
  ASSERT_TRUE(host->wait_idle());
  auto threads = host->threads();
  threads.erase(std::this_thread::get_id());
  EXPECT_EQ(threads.size(), 1u);
  // Each task asked once per repository; the origin listing once per project folder.
  const auto gh = world.args_of("gh");
  EXPECT_EQ(std::count_if(gh.begin(), gh.end(), [](auto& a) { return a.starts_with("pr list"); }),
            8);
  EXPECT_EQ(std::count(gh.begin(), gh.end(), "auth status"), 1);
  for (const auto& t : host->state().tasks) {
    ASSERT_TRUE(t.pr) << t.id;
    EXPECT_EQ(t.pr->number, 9u);
  }
  // Once found, the tasks are not due again.
  ASSERT_TRUE(queue_pr_refresh(*host, "p1"));
  std::lock_guard lock(host->refresher().mutex);
  EXPECT_TRUE(host->refresher().state.queue.empty());
  EXPECT_FALSE(host->refresher().state.worker_running);
}

TEST(PrRefresher, UnusableAzWithMergedGithubStoresNothingAndIsAskedAgainLater) {
  ScopedDurations d;
  PrWorld world;
  TwoRepoBoard board(world);
  kivo::test::sh("git -C " + kivo::test::quoted(world / "project/b") +
                 " remote set-url origin https://dev.azure.com/org/proj/_git/b");
  world.answer("gh-pr-list", 0, gh_list(4, "MERGED"), "a");
  world.answer("az-list", 1, "stderr:Please run 'az login' to setup account.");
  auto host = refresh(board.state);
  EXPECT_FALSE(host->state().tasks[0].pr);
  EXPECT_EQ(host->saves(), 0);
  {
    std::lock_guard lock(host->refresher().mutex);
    EXPECT_FALSE(host->refresher().state.last_attempt.contains("t1"));
    EXPECT_TRUE(host->refresher().state.az_unusable.contains("local https://dev.azure.com/org"));
  }
  const auto az = world.args_of("az");
  ASSERT_EQ(az.size(), 1u);
  EXPECT_EQ(az[0],
            "repos pr list --organization https://dev.azure.com/org --project proj --repository b "
            "--detect false --output json --query "
            "[].{pullRequestId:pullRequestId,status:status,isDraft:isDraft} --source-branch kivo/x "
            "--status all --top 50");
  // az ran in the home folder, not in the repository.
  for (const auto& c : world.calls()) {
    if (c.starts_with("az ")) {
      EXPECT_EQ(c.substr(3, c.find('\t') - 3), (world / "home").string());
    }
  }

  // Still unusable: az is not asked again.
  ASSERT_TRUE(queue_pr_refresh(*host, "p1"));
  ASSERT_TRUE(host->wait_idle());
  EXPECT_EQ(world.args_of("az").size(), 1u);

  // Once the wait is over it is asked again and its answer is used.
  d->az_unusable_retry = std::chrono::seconds(0);
  world.answer("az-list", 0, R"([{"pullRequestId":31,"status":"active","isDraft":false}])");
  ASSERT_TRUE(queue_pr_refresh(*host, "p1"));
  ASSERT_TRUE(host->wait_idle());
  EXPECT_EQ(world.args_of("az").size(), 2u);
  ASSERT_TRUE(host->state().tasks[0].pr);
  EXPECT_EQ(host->state().tasks[0].pr->number, 31u);
  EXPECT_EQ(host->state().tasks[0].pr->url, "https://dev.azure.com/org/proj/_git/b/pullrequest/31");
}

TEST(PrRefresher, OpenPrWhoseBranchLeftOriginIsStillAskedAndTurnsMerged) {
  PrWorld world;
  TwoRepoBoard board(world, false, false);
  board.state.tasks[0].pr = PrInfo{4, PrState::open, "https://github.com/o/r/pull/4", 1};
  world.answer("gh-pr-list", 0, gh_list(4, "MERGED"));
  auto host = refresh(board.state);
  ASSERT_TRUE(host->state().tasks[0].pr);
  EXPECT_EQ(host->state().tasks[0].pr->state, PrState::merged);
}

TEST(PrRefresher, TaskWithoutBranchOnOriginLeavesNoTrace) {
  PrWorld world;
  TwoRepoBoard board(world, false, false);
  auto host = refresh(board.state);
  EXPECT_TRUE(world.args_of("gh").empty());
  std::lock_guard lock(host->refresher().mutex);
  EXPECT_TRUE(host->refresher().state.last_attempt.empty());
}

TEST(PrRefresher, AStopKillsTheRunInFlightAndNothingIsStoredSentOrStartedAfterwards) {
  PrWorld world;
  TwoRepoBoard board(world);
  world.answer("gh-pr-list", 0, gh_list(9, "OPEN"));
  kivo::test::ScopedEnv delay("KIVO_STANDIN_DELAY", "60");
  auto host = std::make_shared<RecordingHost>(board.state);
  ASSERT_TRUE(queue_pr_refresh(*host, "p1"));
  auto asked = [&] {
    const auto gh = world.args_of("gh");
    return std::any_of(gh.begin(), gh.end(), [](auto& a) { return a.starts_with("pr list"); });
  };
  for (int i = 0; i < 3000 && !asked(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(asked());

  // The stand-in sleeps for a minute; the stop kills it instead of waiting.
  const auto before = std::chrono::steady_clock::now();
  host->refresher().stop();
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(30));
  {
    std::lock_guard lock(host->refresher().mutex);
    EXPECT_FALSE(host->refresher().state.worker_running);
  }
  EXPECT_EQ(host->saves(), 0);
  EXPECT_TRUE(host->events().empty());
  EXPECT_FALSE(host->state().tasks[0].pr);

  // A later call is still answered, but no thread starts to ask.
  const auto gh_before = world.args_of("gh").size();
  ASSERT_TRUE(queue_pr_refresh(*host, "p1"));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(world.args_of("gh").size(), gh_before);
  std::lock_guard lock(host->refresher().mutex);
  EXPECT_FALSE(host->refresher().state.worker_running);
}
