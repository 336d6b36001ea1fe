// Tests of link handles: bases from titles, counting by age, and handles that never repeat.
#include "kivo/core/tasks/link_handles.hpp"

#include <gtest/gtest.h>

#include <set>

namespace kivo::core {
namespace {

std::vector<Task> tasks_titled(const std::vector<std::pair<std::string, std::uint64_t>>& titles) {
  std::vector<Task> out;
  for (const auto& [title, at] : titles) {
    Task t;
    t.id = "t" + std::to_string(out.size());
    t.title = title;
    t.created_at = at;
    out.push_back(t);
  }
  return out;
}

TEST(LinkHandles, BasesFromTitles) {
  struct Case {
    std::string title;
    std::string handle;
  };
  const std::vector<Case> cases = {
      {"Fix the login page", "fix-login-page"},
      {"Fix login", "fix-login"},
      // 11 + 1 + 12 exceeds 18: the first word alone.
      {"Implementar autenticacao completa do usuario", "implementar"},
      {"de o a", "tarefa"},
      {"", "tarefa"},
      {"one two three four", "one-two-three"},
      // The first word is kept whatever its length.
      {"Supercalifragilisticexpialidocious rocks", "supercalifragilisticexpialidocious"},
      {"Por que is at by", "por-que-is"},  // these are branch stop words only
  };
  for (const Case& c : cases) {
    auto handles = link_handles(tasks_titled({{c.title, 1}}));
    EXPECT_EQ(handles.at("t0"), c.handle) << c.title;
  }
}

TEST(LinkHandles, OlderTasksCountFirstAndEqualTimesKeepBoardOrder) {
  // The newer API is listed first on the board but counted second.
  auto handles = link_handles(tasks_titled({{"API", 20}, {"API", 10}, {"API", 10}}));
  EXPECT_EQ(handles.at("t1"), "api");
  EXPECT_EQ(handles.at("t2"), "api-2");
  EXPECT_EQ(handles.at("t0"), "api-3");
  // Deleting the older one hands its handle on.
  EXPECT_EQ(link_handles(tasks_titled({{"API", 20}})).at("t0"), "api");
}

TEST(LinkHandles, NoTwoTasksShareAHandle) {
  // "API 2" has the base api-2, which the second API would get by counting.
  for (const auto& titles :
       {std::vector<std::pair<std::string, std::uint64_t>>{{"API", 1}, {"API", 2}, {"API 2", 3}},
        {{"API 2", 1}, {"API", 2}, {"API", 3}},
        {{"API", 1}, {"API 2", 2}, {"API", 3}, {"API 2", 4}, {"api-3", 5}, {"API", 6}}}) {
    auto tasks = tasks_titled(titles);
    auto handles = link_handles(tasks);
    std::set<std::string> distinct;
    for (const auto& [id, handle] : handles) distinct.insert(handle);
    EXPECT_EQ(distinct.size(), tasks.size());
  }
  auto handles = link_handles(tasks_titled({{"API", 1}, {"API", 2}, {"API 2", 3}}));
  EXPECT_EQ(handles.at("t0"), "api");
  EXPECT_EQ(handles.at("t1"), "api-2");
  EXPECT_EQ(handles.at("t2"), "api-2-2");
}

TEST(LinkHandles, HandlesAreKeyedByTaskIdWhateverTheAgeOrder) {
  // Ids in the reverse order of age, and one id twice (its newer record's handle stays).
  auto tasks = tasks_titled({{"Zeta", 3}, {"Alpha", 2}, {"Alpha", 1}, {"Beta", 4}});
  tasks[0].id = "a";
  tasks[1].id = "b";
  tasks[2].id = "c";
  tasks[3].id = "a";
  const auto handles = link_handles(tasks);
  const std::map<std::string, std::string> expected = {
      {"a", "beta"}, {"b", "alpha-2"}, {"c", "alpha"}};
  EXPECT_EQ(handles, expected);
}

TEST(LinkHandles, AKeptMemoOfBasesGivesTheHandlesOfAFreshDerivation) {
  // One memo across boards that rename, drop and add titles, and past its own clearing.
  HandleBases bases;
  std::vector<std::vector<std::pair<std::string, std::uint64_t>>> boards = {
      {{"API", 1}, {"Corrigir a validação", 2}, {"API 2", 3}},
      {{"API", 1}, {"Login page", 2}, {"API 2", 3}, {"Corrigir a validação", 4}},
      {{"Login page", 9}},
      {}};
  for (int i = 0; i < 80; ++i) boards.back().push_back({"Title " + std::to_string(i), 1});
  boards.push_back(boards[1]);
  for (const auto& titles : boards) {
    const auto tasks = tasks_titled(titles);
    EXPECT_EQ(link_handles(tasks, bases), link_handles(tasks));
  }
}

}  // namespace
}  // namespace kivo::core
