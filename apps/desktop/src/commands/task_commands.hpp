// The pieces of the task commands that tests check on their own: the draft record, the titles of
// draft edits and renames, and the refusal texts.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "kivo/core/board/new_task.hpp"
#include "kivo/core/board/records.hpp"

namespace kivo::desktop {

inline constexpr std::string_view task_starting_text = "essa tarefa já está começando";
inline constexpr std::string_view delete_while_starting_text =
    "essa tarefa está começando; tente de novo em instantes";
inline constexpr std::string_view awaited_task_gone_text =
    "a tarefa escolhida para esperar não existe mais";
inline constexpr std::string_view column_not_found_text = "coluna não encontrada";
// A NUL character would reach the agent cut there (its prompt travels in the environment), so a
// prompt or a title holding one is refused before anything is stored.
inline constexpr std::string_view prompt_with_nul_text = "o prompt não pode ter o caractere nulo";
inline constexpr std::string_view title_with_nul_text = "o título não pode ter o caractere nulo";

// Titles given by hand keep at most this many characters.
inline constexpr std::size_t max_title_chars = 120;

// The record of a task noted down as a draft (nothing looked up or checked): a new id, the title
// from the prompt (else from the given branch without "kivo/"), the first "note" column (else the
// first column), the draft's start options, no port.
core::Task new_draft_task(const core::Project& project, const core::NewTask& input);

// A draft's title: the given title trimmed and cut to 120 characters, or, when blank, the title
// of the prompt's first line.
std::string draft_title(std::string_view title, std::string_view prompt);

// A new title: its words (split at runs of Unicode white space) joined by one space, cut to 120
// characters.
std::string normalise_title(std::string_view title);

}  // namespace kivo::desktop
