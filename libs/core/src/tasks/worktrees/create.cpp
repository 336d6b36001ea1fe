// Creating a started task's folder, branch and worktrees in its four layouts, its port and
// record, and the start of a draft.
#include <bitset>
#include <memory>
#include <mutex>
#include <set>

#include <fmt/format.h>

#include "folder_ops.hpp"
#include "kivo/base/text.hpp"
#include "kivo/core/board/uuid.hpp"
#include "kivo/core/exec/runner.hpp"
#include "kivo/core/git/branches.hpp"
#include "kivo/core/git/merges.hpp"
#include "kivo/core/git/repos.hpp"
#include "kivo/core/git/run_git.hpp"
#include "kivo/core/tasks/columns.hpp"
#include "kivo/core/tasks/paths.hpp"
#include "kivo/core/tasks/worktrees.hpp"

namespace kivo::core {

namespace {

constexpr int name_tries = 50;
const EnvPairs c_locale = {{"LC_ALL", "C"}};

// What every layout starts from.
struct Start {
  std::optional<std::string> branch;  // the given branch, not blank, as given
  std::string title;                  // the given title, else the prompt's
  bool title_from_branch = false;     // no title given and a blank prompt
  std::string stem;
  std::string key;
};

Start common_start(const AppState& snapshot, const Project& project, const NewTask& request,
                   const std::optional<std::string>& title, NameLanguage language) {
  Start s;
  if (request.branch && !base::trim_text(*request.branch).empty()) s.branch = request.branch;
  s.title = title ? *title : title_from_prompt(request.prompt);
  s.title_from_branch = !title && base::trim_text(request.prompt).empty();
  s.stem = base_name(s.branch, s.title, language);
  s.key = project_key(project, snapshot.projects);
  return s;
}

// A task of the snapshot already works in the worktree or in the task folder.
bool held_by_a_task(const AppState& snapshot, const std::string& worktree,
                    const std::string& task_folder) {
  for (const Task& t : snapshot.tasks) {
    if (t.worktree == worktree || t.worktree == task_folder) return true;
  }
  return false;
}

Task new_record(const AppState& snapshot, const Project& project, const NewTask& request,
                std::string title, std::string branch, std::string worktree) {
  Task t;
  t.id = new_uuid_v4();
  t.project_id = project.id;
  t.title = std::move(title);
  t.prompt = base::trim_text(request.prompt);
  t.branch = std::move(branch);
  t.worktree = std::move(worktree);
  t.agent = request.agent;
  t.port = pick_port(snapshot.tasks);
  t.install_deps = request.install_deps;
  t.created_at = unix_now();
  t.column_since = t.created_at;
  t.started = false;
  t.own_session = true;
  t.column = start_column(project.board.columns);
  t.pinned = false;
  return t;
}

// Undoes a failed single-repository worktree in a task folder this creation made itself: the
// worktree git may have registered, the branch it may have made, then the folder.
void undo_single(const Location& at, const FolderTarget& repo, const std::string& task_folder,
                 const std::string& worktree, const std::optional<std::string>& made_branch,
                 const std::string& error) {
  if (is_folder(folder_target(at, worktree))) (void)worktree_remove(repo, worktree);
  (void)run_worktree_git(repo, {"worktree", "prune"});
  // A branch that already existed when git was asked is someone else's.
  if (made_branch && error.find("already exists") == std::string::npos &&
      check_ref_name(*made_branch)) {
    (void)run_git(repo, {"branch", "-D", "--", *made_branch});
  }
  detail::remove_task_folder(at, task_folder);
  detail::remove_empty_folder(at, task_folder);
}

// The task folders that creations of this process are trying or filling: one creation at a time
// per folder, which claims it before it looks at it and keeps it until the creation ends, so
// that an empty folder it sees unclaimed is never one that another creation has just made.
class FolderClaims {
 public:
  bool try_claim(const std::string& folder) {
    std::lock_guard lock(mutex_);
    return folders_.insert(folder).second;
  }
  void release(const std::string& folder) {
    std::lock_guard lock(mutex_);
    folders_.erase(folder);
  }

 private:
  std::mutex mutex_;
  std::set<std::string> folders_;
};

FolderClaims& folder_claims() {
  static FolderClaims claims;
  return claims;
}

// One creation's claim on a task folder, released when it goes.
class FolderClaim {
 public:
  // None when another creation of this process holds the folder.
  static std::shared_ptr<FolderClaim> take(const std::string& folder) {
    if (!folder_claims().try_claim(folder)) return nullptr;
    return std::shared_ptr<FolderClaim>(new FolderClaim(folder));
  }
  ~FolderClaim() { folder_claims().release(folder_); }
  FolderClaim(const FolderClaim&) = delete;
  FolderClaim& operator=(const FolderClaim&) = delete;

 private:
  explicit FolderClaim(std::string folder) : folder_(std::move(folder)) {}
  std::string folder_;
};

// The task folder, worktree and branch of a new task, and the creation's claim on the folder.
struct Place {
  std::string task_folder;
  std::string worktree;
  std::string branch;
  std::shared_ptr<FolderClaim> claim;
};

// A task folder that a creation cut short left empty (Kivo was killed meanwhile), which no task
// names (the caller checked) and which the caller has claimed, so no creation of this process
// is filling it: removed, so that its name is free again. True when it is gone.
bool reclaim_leftover(const Location& at, const std::string& task_folder) {
  return detail::remove_empty_folder(at, task_folder);
}

// The name loop: for k = 1..50 the stem, or stem-k, is skipped when a task of the snapshot holds
// its worktree or task folder, or when `taken` says so (an empty task folder that no task names
// is a leftover and does not count). `ready` runs once, before the first task
// folder is made. The place is the first one left whose task folder this call makes itself, so
// that what a failure removes later is this call's own; a folder that appeared since the tests
// belongs to a creation running at the same time, and its k is skipped too.
template <class Taken, class Ready>
Result<Place> choose_place(const AppState& snapshot, const Location& at, const std::string& root,
                           const std::string& folder_name, const Start& s,
                           const std::optional<std::string>& given, Taken taken, Ready ready) {
  bool readied = false;
  for (int k = 1; k <= name_tries; ++k) {
    const std::string name = k == 1 ? s.stem : s.stem + "-" + std::to_string(k);
    Place place;
    place.task_folder = join_location_path(at, root, name);
    place.worktree = join_location_path(at, place.task_folder, folder_name);
    place.branch = given ? *given : "kivo/" + name;
    if (held_by_a_task(snapshot, place.worktree, place.task_folder)) continue;
    // Another creation of this process is on this name: it is taken.
    place.claim = FolderClaim::take(place.task_folder);
    if (!place.claim) continue;
    if (taken(place) && (!reclaim_leftover(at, place.task_folder) || taken(place))) continue;
    if (!readied) {
      readied = true;
      if (Status ok = ready(); !ok) return std::move(ok).take_error();
    }
    auto made = detail::make_folder(at, place.task_folder);
    if (!made) return std::move(made).take_error();
    if (*made == detail::Made::exists && reclaim_leftover(at, place.task_folder)) {
      made = detail::make_folder(at, place.task_folder);
      if (!made) return std::move(made).take_error();
    }
    if (*made == detail::Made::made) return place;
  }
  return fail(std::string(too_many_names_text));
}

Result<Task> create_single(const AppState& snapshot, const Project& project, const NewTask& request,
                           Start s) {
  const Location& at = project.location;
  auto root = task_root(at, s.key);
  if (!root) return std::move(root).take_error();
  const FolderTarget repo = folder_target(at, at.path);

  auto chosen = choose_place(
      snapshot, at, *root, project_folder_name(project, s.key), s, s.branch,
      [&](const Place& p) {
        return is_folder(folder_target(at, p.task_folder)) ||
               (!s.branch && branch_exists(repo, p.branch));
      },
      [&]() -> Status {  // the given branch is the same for every name: checked once
        if (s.branch && !request.existing_branch && branch_exists(repo, *s.branch))
          return fail(branch_taken_text(*s.branch));
        if (s.branch && request.existing_branch && !branch_exists(repo, *s.branch))
          return fail(branch_missing_text(*s.branch));
        return detail::make_folders(at, *root);
      });
  if (!chosen) return std::move(chosen).take_error();
  const Place& place = *chosen;
  const std::string& task_folder = place.task_folder;
  const std::string& worktree = place.worktree;
  const std::string& branch = place.branch;
  if (s.title_from_branch) s.title = strip_branch_prefix(branch);

  const bool new_branch = !s.branch || !request.existing_branch;
  Status added;
  if (new_branch) {
    added = worktree_add(repo, branch, worktree, project.base_branch);
  } else if (auto name_ok = check_ref_name(branch); !name_ok) {
    added = std::move(name_ok);
  } else {
    auto out = run_worktree_git(repo, {"worktree", "add", "--", worktree, branch}, c_locale);
    if (!out) {
      const std::string& error = out.error();
      added = error.find("already") != std::string::npos ? fail(branch_open_elsewhere_text(branch))
                                                         : std::move(out).take_error();
    }
  }
  if (!added) {
    undo_single(at, repo, task_folder, worktree,
                new_branch ? std::optional<std::string>(branch) : std::nullopt, added.error());
    return std::move(added).take_error();
  }
  copy_env_files(repo, worktree);

  Task t = new_record(snapshot, project, request, s.title, branch, worktree);
  return t;
}

Result<Task> create_with_sub_repos(const AppState& snapshot, const Project& project,
                                   const NewTask& request, Start s) {
  const Location& at = project.location;
  auto root = task_root(at, s.key);
  if (!root) return std::move(root).take_error();
  std::vector<FolderTarget> repo_folders;
  for (const SubRepo& r : project.repos) repo_folders.push_back(sub_repo_folder(project, r.dir));

  std::optional<std::string> given;
  if (s.branch) given = base::trim_text(*s.branch);
  if (given) {
    for (std::size_t i = 0; i < project.repos.size(); ++i) {
      if (branch_exists(repo_folders[i], *given))
        return fail(sub_repo_branch_taken_text(*given, project.repos[i].dir));
    }
  }
  if (auto made = detail::make_folders(at, *root); !made) return std::move(made).take_error();

  auto chosen = choose_place(
      snapshot, at, *root, project_folder_name(project, s.key), s, given,
      [&](const Place& p) {
        if (given) return false;
        for (const FolderTarget& repo : repo_folders)
          if (branch_exists(repo, p.branch)) return true;
        return false;
      },
      [] { return Status{}; });
  if (!chosen) return std::move(chosen).take_error();
  const Place& place = *chosen;
  const std::string& task_folder = place.task_folder;
  const std::string& worktree = place.worktree;
  const std::string& branch = place.branch;
  if (s.title_from_branch) s.title = strip_branch_prefix(branch);

  if (auto made = detail::make_folders(at, worktree); !made) {
    remove_leftover_folder(at, task_folder);
    return std::move(made).take_error();
  }
  std::vector<FolderTarget> touched;
  for (std::size_t i = 0; i < project.repos.size(); ++i) {
    const SubRepo& sub = project.repos[i];
    const std::string path = join_location_path(at, worktree, sub.dir);
    touched.push_back(repo_folders[i]);
    auto added = worktree_add(repo_folders[i], branch, path, sub.base_branch);
    if (!added) {
      for (std::size_t j = 0; j < touched.size(); ++j) {
        (void)worktree_remove(touched[j], join_location_path(at, worktree, project.repos[j].dir));
      }
      delete_branch_and_prune(at, task_folder, branch, touched);
      return fail(sub_repo_copy_failed_text(sub.dir, added.error()));
    }
    copy_env_files(repo_folders[i], path);
  }
  copy_small_untracked_files(folder_target(at, at.path), worktree);

  Task t = new_record(snapshot, project, request, s.title, branch, worktree);
  t.repos = project.repos;
  return t;
}

Result<Task> create_in_place(const AppState& snapshot, const Project& project,
                             const NewTask& request, Start s) {
  const Location& at = project.location;
  const FolderTarget folder = folder_target(at, at.path);
  if (folder_gone(folder)) return fail(project_folder_gone_text(at.path));
  std::string branch;
  if (project.git) {
    auto current = project_branch(folder);
    if (!current) return std::move(current).take_error();
    branch = *current;
    if (s.title_from_branch) s.title = branch;
  }
  Task t = new_record(snapshot, project, request, s.title, branch, at.path);
  t.in_project = true;
  if (project.git) t.install_deps = false;
  return t;
}

}  // namespace

std::string branch_taken_text(std::string_view branch) {
  return fmt::format(
      "já existe uma branch chamada {}. Escolha outro nome, ou use a opção de trabalhar numa "
      "branch que já existe",
      branch);
}

std::string branch_missing_text(std::string_view branch) {
  return fmt::format("a branch {} não existe neste projeto", branch);
}

std::string sub_repo_branch_taken_text(std::string_view branch, std::string_view dir) {
  return fmt::format("já existe uma branch chamada {} em {}. Escolha outro nome", branch, dir);
}

std::string branch_open_elsewhere_text(std::string_view branch) {
  return fmt::format(
      "a branch {} já está aberta em outra pasta (talvez a principal). Troque a pasta principal "
      "de branch ou crie uma branch nova",
      branch);
}

std::string sub_repo_copy_failed_text(std::string_view dir, std::string_view error) {
  return fmt::format("não deu para criar a cópia de {}: {}", dir, error);
}

std::string project_folder_gone_text(std::string_view path) {
  return fmt::format("a pasta do projeto não existe mais ({})", path);
}

std::uint16_t pick_port(const std::vector<Task>& tasks) {
  std::bitset<last_task_port - first_task_port + 1> used;
  for (const Task& t : tasks) {
    if (t.port >= first_task_port && t.port <= last_task_port) used.set(t.port - first_task_port);
  }
  for (std::size_t i = 0; i < used.size(); ++i) {
    if (!used.test(i)) return static_cast<std::uint16_t>(first_task_port + i);
  }
  return last_task_port;
}

std::uint16_t settle_port(const std::vector<Task>& tasks, const Task& record) {
  for (const Task& t : tasks) {
    if (t.id != record.id && t.port != 0 && t.port == record.port) return pick_port(tasks);
  }
  return record.port;
}

Result<Task> create_task_worktree(const AppState& snapshot, const Project& project,
                                  const NewTask& request, const std::optional<std::string>& title,
                                  NameLanguage language) {
  Start s = common_start(snapshot, project, request, title, language);
  if (project.git && !request.in_project) {
    return create_single(snapshot, project, request, std::move(s));
  }
  if (!project.git && !project.repos.empty() && !request.in_project) {
    return create_with_sub_repos(snapshot, project, request, std::move(s));
  }
  return create_in_place(snapshot, project, request, std::move(s));
}

Result<Task> start_draft_task(const AppState& snapshot, const Project& project, const Task& draft,
                              const NewTask& request, NameLanguage language) {
  if (!draft.draft) return fail(std::string(task_already_started_text));
  auto made = create_task_worktree(snapshot, project, request, draft.title, language);
  if (!made) return made;
  Task started = std::move(made).value();
  started.id = draft.id;
  started.title = draft.title;
  started.prompt = draft.prompt;
  started.agent = draft.agent;
  started.after = draft.after;
  started.created_at = draft.created_at;
  started.column_since = unix_now();
  started.pinned = false;
  started.draft.reset();
  return started;
}

void apply_started_fields(Task& stored, const Task& started) {
  stored.branch = started.branch;
  stored.worktree = started.worktree;
  stored.column = started.column;
  stored.column_since = started.column_since;
  stored.repos = started.repos;
  stored.pr = started.pr;
  stored.port = started.port;
  stored.install_deps = started.install_deps;
  stored.started = started.started;
  stored.own_session = started.own_session;
  stored.in_project = started.in_project;
  stored.pinned = started.pinned;
  stored.draft.reset();
}

}  // namespace kivo::core
