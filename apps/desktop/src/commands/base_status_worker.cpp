// The base-status worker: how far each task's branch lags the project's base, and the waits on
// merged tasks settled — claimed under the board lock and saved before any agent is told, so
// two runs at once never settle one wait twice.
#include <algorithm>
#include <set>
#include <utility>

#include "base_status.hpp"
#include "kivo/core/board/lookups.hpp"
#include "kivo/core/git/branches.hpp"
#include "kivo/core/git/repos.hpp"
#include "link_notices.hpp"

namespace kivo::desktop {

namespace {

bool counts_behind(const core::Task& task, const std::string& base) {
  return !task.draft && !task.in_project && !task.branch.empty() && task.branch != base;
}

void add_behind(core::BaseStatus& status, const core::Task& task, const core::AheadBehind& map) {
  auto it = map.find(task.branch);
  if (it != map.end() && it->second.first > 0 && it->second.second > 0)
    status.behind[task.id] += it->second.second;
}

// Sub-repository projects: one count per distinct (dir, base) pair, summed per task.
void sub_repo_behind(const core::Project& project, const std::vector<core::Task>& tasks,
                     core::BaseStatus& status) {
  std::set<std::pair<std::string, std::string>> pairs;
  for (const auto& t : tasks) {
    if (t.draft || t.in_project || t.repos.empty()) continue;
    for (const auto& r : t.repos) pairs.emplace(r.dir, r.base_branch);
  }
  std::vector<core::AheadBehindRequest> requests;
  std::vector<std::vector<const core::Task*>> members;
  for (const auto& [dir, base] : pairs) {
    core::AheadBehindRequest request{base, {}, core::sub_repo_folder(project, dir)};
    std::vector<const core::Task*> of_pair;
    for (const auto& t : tasks) {
      if (t.draft || t.in_project) continue;
      const bool holds = std::any_of(t.repos.begin(), t.repos.end(), [&](const core::SubRepo& r) {
        return r.dir == dir && r.base_branch == base;
      });
      if (!holds) continue;
      request.branches.push_back(t.branch);
      of_pair.push_back(&t);
    }
    requests.push_back(std::move(request));
    members.push_back(std::move(of_pair));
  }
  if (requests.empty()) return;
  const auto maps = core::branches_ahead_behind(requests);
  for (std::size_t i = 0; i < members.size() && i < maps.size(); ++i)
    for (const core::Task* t : members[i]) add_behind(status, *t, maps[i]);
}

bool is_merged(const core::FolderTarget& folder, const core::Task& awaited,
               const core::After& after, const std::string& base) {
  if (core::is_ancestor(folder, awaited.branch, base) == core::Ancestry::yes &&
      core::is_ancestor(folder, awaited.branch, after.base) == core::Ancestry::no)
    return true;
  if (awaited.pr && awaited.pr->state == core::PrState::merged) {
    auto commit = core::resolve_commit(folder, base);
    if (commit && *commit != after.base) return true;
  }
  return false;
}

enum class Settle { ready, told, stopped };

struct Settled {
  std::string task_id;
  core::After after;  // the wait as it was judged
  Settle how;
  core::Agent agent = core::Agent::claude;
  std::string notice;  // for told
};

}  // namespace

Result<core::BaseStatus> base_status_worker(App& app, const std::string& project_id) {
  core::Project project;
  std::vector<core::Task> tasks;
  {
    auto board = app.board.lock();
    const core::Project* p = core::find_project(board.state(), project_id);
    if (p == nullptr) return fail("projeto não encontrado");
    project = core::clone_project_record(*p);
    for (const auto& t : board->tasks)
      if (t.project_id == project_id) tasks.push_back(t);
  }

  core::BaseStatus status;
  const std::string& base = project.base_branch;
  if (!project.git) {
    sub_repo_behind(project, tasks, status);
    return status;
  }
  if (base.empty()) return status;

  const core::FolderTarget folder = core::folder_target(project.location, project.location.path);
  core::AheadBehindRequest request{base, {}, folder};
  for (const auto& t : tasks)
    if (counts_behind(t, base)) request.branches.push_back(t.branch);
  if (!request.branches.empty()) {
    const auto maps = core::branches_ahead_behind({request});
    if (!maps.empty())
      for (const auto& t : tasks)
        if (counts_behind(t, base)) add_behind(status, t, maps[0]);
  }

  std::vector<Settled> settled;
  for (const auto& s : tasks) {
    if (!s.after) continue;
    auto awaited = std::find_if(tasks.begin(), tasks.end(),
                                [&](const core::Task& t) { return t.id == s.after->task; });
    if (awaited == tasks.end()) {
      settled.push_back({s.id, *s.after, Settle::stopped, s.agent, {}});
      continue;
    }
    if (!counts_behind(*awaited, base)) continue;
    if (!is_merged(folder, *awaited, *s.after, base)) continue;
    if (s.draft) {
      settled.push_back({s.id, *s.after, Settle::ready, s.agent, {}});
    } else {
      const std::string& name = awaited->title.empty() ? awaited->branch : awaited->title;
      settled.push_back({s.id, *s.after, Settle::told, s.agent,
                         "Kivo: \"" + name + "\" was merged into " + base + ". Run git merge " +
                             base + ", fix any conflicts, then continue."});
    }
  }
  if (settled.empty()) return status;

  // The claim: a wait counts only while the task still holds the wait that was judged, so a run
  // that got there first (or a change meanwhile) leaves it to nobody else.
  Status saved;
  std::vector<const Settled*> claimed;
  {
    auto board = app.board.lock();
    for (const auto& item : settled) {
      core::Task* t = core::find_task(board.state(), item.task_id);
      if (t == nullptr || !t->after || t->after->task != item.after.task ||
          t->after->base != item.after.base)
        continue;
      t->after.reset();
      claimed.push_back(&item);
    }
    if (!claimed.empty()) saved = board.save();
  }
  for (const Settled* item : claimed) {
    switch (item->how) {
      case Settle::ready: status.ready.push_back(item->task_id); break;
      case Settle::stopped: status.stopped.push_back(item->task_id); break;
      case Settle::told:
        status.told.push_back(item->task_id);
        for (const auto& t : tasks)
          if (t.id == item->task_id)
            deliver_agent_notice(app, t, project.location, item->notice, false);
        break;
    }
  }
  if (!saved) return std::move(saved).take_error();
  return status;
}

}  // namespace kivo::desktop
