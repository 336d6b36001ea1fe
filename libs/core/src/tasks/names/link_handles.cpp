// Link handles from task titles, unique over the whole board.
#include "kivo/core/tasks/link_handles.hpp"

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "kivo/core/tasks/names.hpp"

namespace kivo::core {

namespace {

constexpr std::size_t handle_limit = 18;
constexpr std::size_t handle_words = 3;

std::string handle_base(const std::string& title) {
  const std::string slug = slugify(title);
  std::string base;
  std::size_t taken = 0;
  for (std::string_view word : handle_word_iter(slug)) {
    if (taken == 0) {
      base = word;
    } else {
      if (taken == handle_words || base.size() + 1 + word.size() > handle_limit) break;
      base += '-';
      base += word;
    }
    ++taken;
  }
  return base.empty() ? "tarefa" : base;
}

}  // namespace

std::map<std::string, std::string> link_handles(const std::vector<Task>& tasks) {
  HandleBases bases;
  return link_handles(tasks, bases);
}

std::map<std::string, std::string> link_handles(const std::vector<Task>& tasks,
                                                HandleBases& bases) {
  // Titles no longer on the board go when the memo has grown well past the board.
  if (bases.size() > 4 * tasks.size() + 64) bases.clear();
  std::vector<const Task*> order;
  order.reserve(tasks.size());
  for (const Task& t : tasks) order.push_back(&t);
  std::stable_sort(order.begin(), order.end(),
                   [](const Task* a, const Task* b) { return a->created_at < b->created_at; });

  // Hashed while the handles are handed out (a board's titles share long beginnings, which
  // ordered lookups compare again and again); ordered by task id once, at the end.
  std::unordered_map<std::string_view, unsigned> seen;  // tasks per base so far
  std::unordered_set<std::string> handed;
  seen.reserve(order.size());
  handed.reserve(order.size());
  std::vector<std::pair<std::string_view, std::string>> handed_to;  // task id → handle
  handed_to.reserve(order.size());
  for (const Task* t : order) {
    auto known = bases.find(t->title);
    if (known == bases.end()) known = bases.emplace(t->title, handle_base(t->title)).first;
    const std::string& base = known->second;  // stays put: the memo only grows meanwhile
    std::string handle;
    do {
      const unsigned n = ++seen[base];
      handle = n == 1 ? base : base + "-" + std::to_string(n);
    } while (!handed.insert(handle).second);
    handed_to.emplace_back(t->id, std::move(handle));
  }
  // A task id met twice keeps the handle of its later record, as assigning in turn would.
  std::stable_sort(handed_to.begin(), handed_to.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::map<std::string, std::string> handles;
  for (auto& [id, handle] : handed_to)
    handles.insert_or_assign(handles.end(), std::string(id), std::move(handle));
  return handles;
}

}  // namespace kivo::core
