// The short handles by which linked agents name each other, derived from the task titles.
#pragma once

#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "kivo/core/board/records.hpp"

namespace kivo::core {

// Task id to handle, for every task (all projects, drafts included), computed afresh on each use.
// Oldest first (equal created_at keep board order): the title's slug without handle stop words
// ("tarefa" when none is left); its first word, then the second and third while the base stays
// within 18 characters. The first task of a base gets the base, later ones "<base>-<n>" with the
// first n from 2 on that no task was handed yet, so no two tasks share a handle.
std::map<std::string, std::string> link_handles(const std::vector<Task>& tasks);

// The base of each title met so far (the slug is the costly part), for a caller that derives the
// handles again and again; it keeps at most a few times as many titles as the board has tasks.
using HandleBases = std::unordered_map<std::string, std::string>;

// The same handles, the bases looked up in (and added to) `bases`.
std::map<std::string, std::string> link_handles(const std::vector<Task>& tasks, HandleBases& bases);

}  // namespace kivo::core
