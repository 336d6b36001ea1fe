// The link commands on a board saved in a temporary folder: the checks of link_create in their
// order, what a new or removed link saves, tells the agents and sends to the page, pausing, and
// a link's log.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "bus/notices.hpp"
#include "commands/link_notices.hpp"
#include "desktop_fixture.hpp"
#include "kivo/core/board/state_store.hpp"
#include "kivo_test/scoped_env.hpp"

namespace kivo::desktop::test {
namespace {

namespace fs = std::filesystem;

core::Task task(std::string id, std::string title, core::Agent agent, bool draft = false) {
  core::Task t;
  t.id = std::move(id);
  t.project_id = "p1";
  t.title = std::move(title);
  t.agent = agent;
  t.created_at = 100 + static_cast<std::uint64_t>(t.id[0]);
  if (draft) t.draft = core::Draft{};
  return t;
}

class LinkCommands : public ::testing::Test {
 protected:
  kivo::test::TempDir dir_{"links"};
  kivo::test::ScopedEnv home_{"HOME", (dir_ / "home").string()};
  core::Location at_ = core::Location::local((dir_ / "project").string());
  std::unique_ptr<DesktopFixture> f_;

  void SetUp() override {
    fs::create_directories(dir_ / "home");
    core::AppState s;
    core::Project p;
    p.id = "p1";
    p.name = "project";
    p.location = at_;
    p.base_branch = "main";
    s.projects = {p};
    s.tasks = {task("A", "Fix login", core::Agent::codex),
               task("B", "Api server", core::Agent::claude), task("C", "Docs", core::Agent::gemini),
               task("S", "Shell", core::Agent::shell),
               task("D", "Draft", core::Agent::codex, /*draft=*/true)};
    f_ = std::make_unique<DesktopFixture>(std::move(s));
  }

  Answer create(const std::string& from, const std::string& to) {
    return f_->call("link_create", Json{{"from", from}, {"to", to}});
  }
  core::AppState saved() {
    core::StateFile file(f_->state_path());
    return core::load_state(file);
  }
  std::vector<Json> events(std::string_view name) {
    std::lock_guard lock(f_->handle().mutex);
    std::vector<Json> out;
    for (const auto& [event, payload] : f_->handle().events)
      if (event == name) out.push_back(payload);
    return out;
  }
  std::optional<std::string> queued(const std::string& id) {
    std::lock_guard lock(f_->app().bus.mutex);
    auto it = f_->app().bus.value.queued_notices.find(id);
    if (it == f_->app().bus.value.queued_notices.end()) return std::nullopt;
    return it->second;
  }
  std::vector<std::string> notice_texts(const std::string& id) {
    std::vector<std::string> out;
    for (const auto& file : notice_files(at_, id)) out.push_back(kivo::test::read_file(file));
    return out;
  }
};

TEST_F(LinkCommands, CreateRefusesInTheOrderOfItsChecks) {
  struct Case {
    const char* from;
    const char* to;
    const char* error;
  } cases[] = {
      {"nobody", "D", "tarefa não encontrada"},  // before the draft check
      {"A", "nobody", "tarefa não encontrada"},
      {"D", "A", "tarefa ainda não começou"},
      {"A", "D", "tarefa ainda não começou"},
      {"A", "A", "um agente não pode se ligar a ele mesmo"},
      {"A", "S", "um terminal sem agente não responde mensagens; ligue a um agente"},
  };
  for (const auto& c : cases) {
    auto answer = create(c.from, c.to);
    ASSERT_FALSE(answer.ok()) << c.from << "->" << c.to;
    EXPECT_EQ(answer.error(), c.error) << c.from << "->" << c.to;
  }
  EXPECT_TRUE(f_->app().board.snapshot().links.empty());
  EXPECT_TRUE(events("links-changed").empty());

  ASSERT_TRUE(create("A", "B").ok());
  EXPECT_EQ(create("A", "B").error(), "esses dois já estão ligados");
  EXPECT_TRUE(create("B", "A").ok());  // the other direction is another link
  EXPECT_TRUE(create("S", "A").ok());  // a shell may reach an agent
  EXPECT_EQ(saved().links.size(), 3u);
}

TEST_F(LinkCommands, CreateSavesTellsTheSenderAndAnswersTheView) {
  auto answer = create("A", "B");
  ASSERT_TRUE(answer.ok()) << answer.error();
  const auto links = saved().links;
  ASSERT_EQ(links.size(), 1u);
  EXPECT_TRUE(std::regex_match(
      links[0].id,
      std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << links[0].id;
  EXPECT_EQ(links[0].from, "A");
  EXPECT_EQ(links[0].to, "B");

  const Json view = *answer;
  EXPECT_EQ(
      view.dump(),
      Json({{"links",
             Json::array({Json{
                 {"id", links[0].id}, {"from", "A"}, {"to", "B"}, {"msgs", 0}, {"tokens", 0}}})},
            {"handles", view["handles"]}})
          .dump());
  EXPECT_EQ(view["handles"]["A"], "fix-login");
  EXPECT_EQ(view["handles"]["B"], "api-server");
  EXPECT_EQ(view["handles"]["D"], "draft");  // drafts have handles too
  EXPECT_EQ(events("links-changed"), std::vector<Json>{view});

  // The codex sender learns whom it reaches, queued with the line that needs no answer.
  EXPECT_EQ(queued("A"),
            "[Kivo] You can delegate to @api-server (Claude Code), each in its own branch and "
            "terminal. Shell commands: `kivo send <name> \"request\"` (returns at once), `kivo "
            "wait` (blocks until one finishes; give the shell call a 600000 ms timeout), `kivo "
            "ask <name> \"question\"` (send + wait). Only their final answer comes back. Keep "
            "requests short and self-contained. Use `kivo` for them, not another orchestrator's "
            "tool: nothing else reaches Kivo's agents. (Just reply \"ok\"; no action needed now.)");
  EXPECT_FALSE(queued("B"));

  // A second link: the list replaces the earlier one, other queued notices stay.
  queue_agent_notice(f_->app(), "A", "Kivo: main has new commits.");
  ASSERT_TRUE(create("A", "C").ok());
  const std::string a = *queued("A");
  EXPECT_TRUE(
      a.starts_with("Kivo: main has new commits.\n[Kivo] You can delegate to "
                    "@api-server (Claude Code), @docs (Gemini CLI), each"))
      << a;
  EXPECT_EQ(a.find("[Kivo]"), a.rfind("[Kivo]"));
}

TEST_F(LinkCommands, ClaudeSenderGetsOneListAsANoticeFile) {
  ASSERT_TRUE(write_notice_file(at_, "B", "Kivo: other notice").ok());
  ASSERT_TRUE(create("B", "A").ok());
  ASSERT_TRUE(create("B", "C").ok());
  auto texts = notice_texts("B");
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0], "Kivo: other notice");
  EXPECT_TRUE(
      texts[1].starts_with("[Kivo] You can delegate to @fix-login (Codex), @docs (Gemini CLI), "))
      << texts[1];
  EXPECT_TRUE(texts[1].ends_with("nothing else reaches Kivo's agents.")) << texts[1];
  EXPECT_FALSE(queued("B"));
}

TEST_F(LinkCommands, RemoveDropsTheLinkItsCountsAndTellsTheSender) {
  auto made = create("A", "B");
  ASSERT_TRUE(made.ok());
  ASSERT_TRUE(create("C", "B").ok());
  const std::string id = (*made)["links"][0]["id"];
  {
    std::lock_guard lock(f_->app().bus.mutex);
    f_->app().bus.value.link_counters[id] = {3, 40};
    f_->app().bus.value.link_logs[id] = {{"to", "hi", 1, 5}};
  }
  const auto before = events("links-changed").size();

  auto removed = f_->call("link_remove", Json{{"id", id}});
  ASSERT_TRUE(removed.ok()) << removed.error();
  EXPECT_EQ(*removed, Json(nullptr));
  ASSERT_EQ(saved().links.size(), 1u);
  EXPECT_EQ(saved().links[0].from, "C");
  {
    std::lock_guard lock(f_->app().bus.mutex);
    EXPECT_FALSE(f_->app().bus.value.link_counters.contains(id));
    EXPECT_FALSE(f_->app().bus.value.link_logs.contains(id));
  }
  EXPECT_EQ(queued("A"),
            "[Kivo] You are no longer linked to other agents; the `kivo` command has nothing to "
            "reach. (Just reply \"ok\"; no action needed now.)");
  auto sent = events("links-changed");
  ASSERT_EQ(sent.size(), before + 1);
  EXPECT_EQ(sent.back()["links"].size(), 1u);

  // An unknown id removes nothing, tells nobody, and still answers and sends the view.
  {
    std::lock_guard lock(f_->app().bus.mutex);
    f_->app().bus.value.queued_notices.clear();
  }
  ASSERT_TRUE(f_->call("link_remove", Json{{"id", "nope"}}).ok());
  EXPECT_EQ(saved().links.size(), 1u);
  EXPECT_FALSE(queued("A"));
  EXPECT_FALSE(queued("C"));
  EXPECT_EQ(events("links-changed").size(), before + 2);
}

TEST_F(LinkCommands, TheBusSendsTheViewWithItsCountsThroughTheApplicationHandle) {
  auto made = create("A", "B");
  ASSERT_TRUE(made.ok());
  const std::string id = (*made)["links"][0]["id"];
  {
    std::lock_guard lock(f_->app().bus.mutex);
    f_->app().bus.value.link_counters[id] = {2, 4294967296ull};
  }
  emit_links_changed(f_->app());
  auto sent = events("links-changed");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent.back()["links"][0]["msgs"], 2);
  EXPECT_EQ(sent.back()["links"][0]["tokens"], 4294967296ull);
  EXPECT_EQ(sent.back(), links_view(f_->app()));
}

TEST_F(LinkCommands, PauseIsSavedWithoutAnEvent) {
  ASSERT_TRUE(f_->call("links_pause", Json{{"paused", true}}).ok());
  EXPECT_TRUE(saved().links_paused);
  ASSERT_TRUE(f_->call("links_pause", Json{{"paused", false}}).ok());
  EXPECT_FALSE(saved().links_paused);
  EXPECT_TRUE(events("links-changed").empty());
  EXPECT_FALSE(f_->call("links_pause", Json{{"paused", "yes"}}).ok());
}

TEST_F(LinkCommands, LogAnswersTheEntriesOldestFirst) {
  {
    std::lock_guard lock(f_->app().bus.mutex);
    f_->app().bus.value.link_logs["l1"] = {{"to", "fix it", 2, 1700000000},
                                           {"from", "done", 1, 1700000060}};
  }
  auto log = f_->call("link_log", Json{{"id", "l1"}});
  ASSERT_TRUE(log.ok());
  EXPECT_EQ(log->dump(), R"([{"dir":"to","text":"fix it","tokens":2,"at":1700000000},)"
                         R"({"dir":"from","text":"done","tokens":1,"at":1700000060}])");
  EXPECT_EQ(f_->call("link_log", Json{{"id", "unknown"}})->dump(), "[]");
}

TEST_F(LinkCommands, AFailedSaveAnswersItsErrorAndSendsNothing) {
  ASSERT_TRUE(create("A", "B").ok());  // the board is saved once
  {
    std::lock_guard lock(f_->app().bus.mutex);
    f_->app().bus.value.queued_notices.clear();
  }
  const auto sent = events("links-changed").size();
  // A folder where the state file goes: the rename that replaces it fails.
  fs::remove(f_->state_path());
  fs::create_directories(f_->state_path() / "x");

  auto answer = create("A", "C");
  ASSERT_FALSE(answer.ok());
  EXPECT_FALSE(answer.error().empty());
  EXPECT_EQ(f_->app().board.snapshot().links.size(), 2u);  // kept in memory for the next save
  EXPECT_FALSE(queued("A"));
  EXPECT_EQ(events("links-changed").size(), sent);

  EXPECT_FALSE(f_->call("link_remove", Json{{"id", "whatever"}}).ok());
  EXPECT_FALSE(f_->call("links_pause", Json{{"paused", true}}).ok());
  EXPECT_TRUE(f_->app().board.snapshot().links_paused);
  EXPECT_EQ(events("links-changed").size(), sent);
}

}  // namespace
}  // namespace kivo::desktop::test
