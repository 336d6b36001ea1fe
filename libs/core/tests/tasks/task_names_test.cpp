// Table tests of the naming rules of tasks: slugs, stop words, branch stems, titles, the stem of
// a new task, agent kinds and the start column.
#include "kivo/core/tasks/names.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kivo/core/tasks/agent_kinds.hpp"
#include "kivo/core/tasks/columns.hpp"

namespace kivo::core {
namespace {

struct Case {
  std::string input;
  std::string expected;
};

std::string letters(std::size_t n, char c = 'x') { return std::string(n, c); }

std::string repeat(std::string_view piece, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += piece;
  return out;
}

TEST(Slugify, LowerCasesFoldsAccentsAndKeepsWholeWords) {
  const std::vector<Case> cases = {
      {"Corrigir a tela de login!", "corrigir-a-tela-de-login"},
      {"Ação rápida: ÉPICO", "acao-rapida-epico"},
      // 39 characters; "pdf" would make 43.
      {"Implementar exportação de relatórios em PDF com gráficos",
       "implementar-exportacao-de-relatorios-em"},
      {"!!!", "tarefa"},
      {"", "tarefa"},
      {"\xF0\x9F\x9A\x80\xF0\x9F\x94\xA5", "tarefa"},  // emoji only
      {"   --  ", "tarefa"},
      {"--a  --  b--", "a-b"},
      // Capital accented letters are lowered first, then folded; Ÿ lowers to ÿ.
      {"ÀÉÎÕÜ Ç Ñ Ý \xC5\xB8", "aeiou-c-n-y-y"},
      {"àáâãäå èéêë ìíîï òóôõö ùúûü ýÿ", "aaaaaa-eeee-iiii-ooooo-uuuu-yy"},
      // æ ð ÷ ø þ ß are not folded: they separate words, as Æ and ẞ do once lowered.
      {"Ægir straße", "gir-stra-e"},
      {"a\xC3\xB0"
       "b\xC3\xB7"
       "c\xC3\xB8"
       "d\xC3\xBE"
       "e",
       "a-b-c-d-e"},
      {"\xE1\xBA\x9E"
       "x",
       "x"},
      // Full lower-casing: İ becomes i and a combining dot (a separator), not a bare i.
      {"\xC4\xB0zmir", "i-zmir"},
      {"ab\xFF"
       "cd",
       "ab-cd"},  // a byte that is not UTF-8 separates too
      {"Tarefa 42 v2", "tarefa-42-v2"},
  };
  for (const Case& c : cases) EXPECT_EQ(slugify(c.input), c.expected) << c.input;
}

TEST(Slugify, AWordThatDoesNotFitEndsTheSlug) {
  // A first word of 40 or more letters leaves nothing (one separator is always counted).
  EXPECT_EQ(slugify(letters(40)), "tarefa");
  EXPECT_EQ(slugify(letters(39)), letters(39));
  EXPECT_EQ(slugify("ab " + letters(40)), "ab");
  // 19 + "-" + 20 = 40 is kept whole; a further word is dropped, never shortened.
  EXPECT_EQ(slugify(letters(19, 'a') + " " + letters(20, 'b') + " c"),
            letters(19, 'a') + "-" + letters(20, 'b'));
  // The first word that does not fit ends the slug even when a later one would fit.
  EXPECT_EQ(slugify(letters(30) + " " + letters(10, 'y') + " z"), letters(30));
}

TEST(SlugWords, IteratorsSkipTheirOwnStopWords) {
  auto collect = [](SlugWords words) {
    std::vector<std::string> out;
    for (std::string_view w : words) out.emplace_back(w);
    return out;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(collect(branch_word_iter("fix-the-login-por-que-is-at-by")), V({"fix", "login"}));
  // "por", "que", "at", "by" and "is" are branch stop words only.
  EXPECT_EQ(collect(handle_word_iter("fix-the-login-por-que-is-at-by")),
            V({"fix", "login", "por", "que", "is", "at", "by"}));
  EXPECT_EQ(collect(branch_word_iter("a-o-de")), V{});
  EXPECT_EQ(collect(branch_word_iter("")), V{});
  EXPECT_EQ(collect(handle_word_iter("-api--v2-")), V({"api", "v2"}));
  EXPECT_EQ(branch_stop_words.size(), 34u);
  EXPECT_EQ(handle_stop_words.size(), 29u);
}

TEST(BranchSlug, DropsStopWordsAndKeepsAShortStem) {
  const std::vector<Case> cases = {
      {"Corrigir a tela de login!", "corrigir-tela-login"},
      {"the fix for a crash", "fix-crash"},
      {"a o de", "a-o-de"},  // every word is a stop word: all are taken
      {"Implementar exportação de relatórios em PDF com gráficos", "implementar-exportacao"},
      {"one two three four five", "one-two-three-four"},
      {"!!!", "tarefa"},
      {"", "tarefa"},
      // The first word is taken up to the slug's 39 characters; later ones must fit in 32.
      {letters(39) + " ab", letters(39)},
      {letters(20) + " " + letters(11, 'y') + " z", letters(20) + "-" + letters(11, 'y')},
      {letters(20) + " " + letters(12, 'y'), letters(20)},
  };
  for (const Case& c : cases) EXPECT_EQ(branch_slug(c.input), c.expected) << c.input;
}

TEST(TitleFromPrompt, FirstLineCutToSixtyCharacters) {
  const std::string sixty = letters(60);
  const std::vector<Case> cases = {
      {"", ""},
      {" \n\t \r\n ", ""},
      {"Fix the login", "Fix the login"},
      {"\n\n   Fix the login  \r\nand more", "Fix the login"},
      {"line\r\nnext", "line"},
      {sixty, sixty},
      {sixty + "y", sixty + "\u2026"},
      // Trailing blanks of the kept part are cut before the ellipsis.
      {letters(58) + "  yz", letters(58) + "\u2026"},
      // Characters, not bytes.
      {repeat("\xC3\xA9", 61), repeat("\xC3\xA9", 60) + "\u2026"},
      // Unicode white space (no-break and ideographic spaces) is trimmed too.
      {"\xC2\xA0\xE3\x80\x80Title\xC2\xA0", "Title"},
  };
  for (const Case& c : cases) EXPECT_EQ(title_from_prompt(c.input), c.expected) << c.input;
}

TEST(StripBranchPrefix, TrimsAndDropsKivoSlash) {
  const std::vector<Case> cases = {
      {"  kivo/fix-login \n", "fix-login"},
      {"kivo/", ""},
      {"feature/x", "feature/x"},
      {"Kivo/x", "Kivo/x"},
      {"kivo/kivo/x", "kivo/x"},
  };
  for (const Case& c : cases) EXPECT_EQ(strip_branch_prefix(c.input), c.expected) << c.input;
}

TEST(BaseName, BranchThenTitleThenTheLanguageWord) {
  using L = NameLanguage;
  EXPECT_EQ(base_name(std::string("kivo/Fix Login"), "Other title", L::portuguese), "fix-login");
  EXPECT_EQ(base_name(std::string("  "), "Corrigir a tela de login", L::portuguese),
            "corrigir-tela-login");
  EXPECT_EQ(base_name(std::nullopt, "Corrigir a tela de login", L::english), "corrigir-tela-login");
  // Every "…" is removed before the slug is made, so it does not split a word.
  EXPECT_EQ(base_name(std::nullopt, "abc\u2026def", L::portuguese), "abcdef");
  EXPECT_EQ(base_name(std::nullopt, " \t", L::english), "task");
  EXPECT_EQ(base_name(std::nullopt, "", L::portuguese), "tarefa");
  EXPECT_EQ(base_name(std::string(""), "", L::english), "task");
  // A branch of punctuation still gives a stem: the slug's own fallback.
  EXPECT_EQ(base_name(std::string("kivo/!!!"), "", L::english), "tarefa");
}

TEST(AgentKinds, CommandNamesAndLabels) {
  EXPECT_EQ(agent_command_name(Agent::antigravity), "agy");
  EXPECT_EQ(agent_name(Agent::antigravity), "antigravity");
  EXPECT_EQ(agent_command_name(Agent::claude), "claude");
  EXPECT_EQ(agent_command_name(Agent::shell), std::nullopt);
  EXPECT_EQ(agent_label(Agent::shell), "terminal");
  EXPECT_EQ(agent_label(Agent::claude), "Claude Code");
  EXPECT_EQ(agent_label(Agent::copilot), "GitHub Copilot");
  EXPECT_EQ(agent_label(Agent::gemini), "Gemini CLI");
}

TEST(StartColumn, FirstWorkingColumnElseFirstElseEmpty) {
  EXPECT_EQ(start_column(default_columns()), "progress");
  std::vector<Column> manual = {{"a", "", "", std::nullopt}, {"b", "", "", ColumnRule::done}};
  EXPECT_EQ(start_column(manual), "a");
  manual.push_back({"c", "", "", ColumnRule::working});
  manual.push_back({"d", "", "", ColumnRule::working});
  EXPECT_EQ(start_column(manual), "c");
  EXPECT_EQ(start_column({}), "");
}

TEST(CollectColumnIds, EveryIdInBoardOrder) {
  EXPECT_EQ(collect_column_ids(default_columns()),
            (std::vector<std::string>{"backlog", "progress", "waiting", "review", "done"}));
  // Ids are copied as they stand, a repeated or empty one too.
  std::vector<Column> manual = {
      {"b", "", "", std::nullopt}, {"", "", "", std::nullopt}, {"b", "", "", ColumnRule::done}};
  EXPECT_EQ(collect_column_ids(manual), (std::vector<std::string>{"b", "", "b"}));
  EXPECT_TRUE(collect_column_ids({}).empty());
}

TEST(TaskColumn, PayloadKeysInOrder) {
  Task t;
  t.id = "t1";
  t.column = "review";
  t.column_since = 1700000000;
  t.pinned = true;
  EXPECT_EQ(task_column_json(task_column_payload(t)).dump(),
            R"({"task_id":"t1","column":"review","column_since":1700000000,"pinned":true})");
}

}  // namespace
}  // namespace kivo::core
