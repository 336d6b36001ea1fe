// Fixtures of the pull-request tests: hermetic git, repositories with a bare origin, stand-in gh
// and az programs first on PATH that log their arguments and answer from files, and a recording
// host of the board.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "kivo/core/pr/refresher.hpp"
#include "kivo_test/memory_board.hpp"
#include "kivo_test/scoped_env.hpp"
#include "kivo_test/temp_dir.hpp"

namespace kivo::test {

// Runs a shell command line; throws when it fails.
inline void sh(const std::string& line) {
  if (std::system(line.c_str()) != 0) throw std::runtime_error("command failed: " + line);
}

inline std::string quoted(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

// Git with no system or user configuration, a fixed identity and "main" as default branch; the
// stand-in folder first on PATH.
class PrWorld {
 public:
  PrWorld()
      : dir_("pr"),
        home_("HOME", (dir_ / "home").string()),
        nosystem_("GIT_CONFIG_NOSYSTEM", "1"),
        global_("GIT_CONFIG_GLOBAL", (dir_ / "home/.gitconfig").string()),
        author_("GIT_AUTHOR_NAME", "Kivo Test"),
        author_mail_("GIT_AUTHOR_EMAIL", "kivo@example.invalid"),
        committer_("GIT_COMMITTER_NAME", "Kivo Test"),
        committer_mail_("GIT_COMMITTER_EMAIL", "kivo@example.invalid"),
        path_("PATH", (dir_ / "bin").string() + ":" +
                          std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin")),
        answers_("KIVO_STANDIN_ANSWERS", (dir_ / "answers").string()),
        log_("KIVO_STANDIN_LOG", (dir_ / "tool.log").string()) {
    std::filesystem::create_directories(dir_ / "home");
    std::filesystem::create_directories(dir_ / "answers");
    write_file(dir_ / "home/.gitconfig", "[init]\n\tdefaultBranch = main\n");
    // Each stand-in logs "<tool> <cwd>\t<args joined by single blanks>" and answers with the file
    // answers/<key>-<basename of cwd or the --repository value>, else answers/<key>, where the key
    // is "gh-<arg 1>-<arg 2>" for gh ("gh-pr-list"), "az-<arg 3>" for az ("az-create") and
    // "xdg-open" for the opener. Its first line is the exit code, the rest the output; "stderr:" in
    // front of the rest sends it to the error output instead. No file: exit 0, no output.
    const std::string standin = R"(#!/bin/sh
tool=$(basename "$0")
printf '%s %s\t%s\n' "$tool" "$PWD" "$*" >> "$KIVO_STANDIN_LOG"
case "$tool" in
  gh) key="gh-$1-$2" ;;
  az) key="az-$3" ;;
  *) key=$tool ;;
esac
name=$(basename "$PWD")
prev=
for a in "$@"; do
  if [ "$prev" = "--repository" ]; then name=$a; fi
  prev=$a
done
file="$KIVO_STANDIN_ANSWERS/$key-$name"
[ -f "$file" ] || file="$KIVO_STANDIN_ANSWERS/$key"
[ -f "$file" ] || exit 0
code=$(head -n 1 "$file")
rest=$(tail -n +2 "$file")
if [ -n "$KIVO_STANDIN_DELAY" ]; then sleep "$KIVO_STANDIN_DELAY"; fi
case "$rest" in
  stderr:*) printf '%s\n' "${rest#stderr:}" >&2 ;;
  *) printf '%s\n' "$rest" ;;
esac
exit "$code"
)";
    for (const char* tool : {"gh", "az", "xdg-open"}) {
      write_file(dir_ / "bin" / tool, standin);
      ::chmod((dir_ / "bin" / tool).c_str(), 0755);
    }
  }

  const std::filesystem::path& root() const { return dir_.path(); }
  std::filesystem::path operator/(const std::filesystem::path& rel) const { return dir_ / rel; }

  // The stand-ins' answer for a key (see above), optionally only in folder or repository `name`.
  void answer(const std::string& key, int code, const std::string& output,
              const std::string& name = "") {
    write_file(dir_ / "answers" / (key + (name.empty() ? "" : "-" + name)),
               std::to_string(code) + "\n" + output + "\n");
  }

  // The logged calls, one line each: "<tool> <cwd>\t<args>".
  std::vector<std::string> calls() const {
    std::vector<std::string> out;
    if (!std::filesystem::exists(dir_ / "tool.log")) return out;
    const std::string text = read_file(dir_ / "tool.log");
    std::size_t start = 0;
    while (start < text.size()) {
      const auto nl = text.find('\n', start);
      out.push_back(text.substr(start, nl - start));
      start = nl == std::string::npos ? text.size() : nl + 1;
    }
    return out;
  }
  // Only the arguments of the logged calls of one tool.
  std::vector<std::string> args_of(const std::string& tool) const {
    std::vector<std::string> out;
    for (const auto& line : calls()) {
      if (line.starts_with(tool + " ")) out.push_back(line.substr(line.find('\t') + 1));
    }
    return out;
  }

  // A bare origin and a clone of it at `clone` with one commit on main, pushed.
  void make_repo(const std::filesystem::path& clone, const std::string& origin_name) {
    const auto origin = dir_ / "origins" / (origin_name + ".git");
    std::filesystem::create_directories(origin);
    sh("git init -q --bare " + quoted(origin));
    sh("git clone -q " + quoted(origin) + " " + quoted(clone) + " 2>/dev/null");
    sh("cd " + quoted(clone) +
       " && echo base > base.txt && git add base.txt && "
       "git commit -q -m base && git push -q origin main 2>/dev/null");
  }

  // A worktree of `repo` at `worktree` on a new branch with the given commits ("subject\n\nbody"
  // each), not pushed.
  void make_task_branch(const std::filesystem::path& repo, const std::filesystem::path& worktree,
                        const std::string& branch, const std::vector<std::string>& commits) {
    sh("git -C " + quoted(repo) + " worktree add -q -b " + branch + " " + quoted(worktree) +
       " 2>/dev/null");
    int n = 0;
    for (const auto& message : commits) {
      const auto file = worktree / ("change" + std::to_string(n++) + ".txt");
      write_file(file, message);
      write_file(dir_ / "message.txt", message);
      sh("cd " + quoted(worktree) + " && git add . && git commit -q -F " +
         quoted(dir_ / "message.txt"));
    }
  }

  // Pushes the branch of `worktree` to origin and fetches it into `repo`.
  void push_and_fetch(const std::filesystem::path& worktree, const std::filesystem::path& repo,
                      const std::string& branch) {
    sh("git -C " + quoted(worktree) + " push -q origin " + branch + " 2>/dev/null");
    sh("git -C " + quoted(repo) + " fetch -q origin 2>/dev/null");
  }

 private:
  TempDir dir_;
  ScopedEnv home_, nosystem_, global_, author_, author_mail_, committer_, committer_mail_, path_,
      answers_, log_;
};

// A board in memory behind the PrHost interface, recording saves, events and the threads that
// used it.
class RecordingHost : public core::PrHost {
 public:
  explicit RecordingHost(core::AppState state) : board_(std::move(state)) {}

  core::SharedBoard& board() override {
    std::lock_guard lock(mutex_);
    threads_.insert(std::this_thread::get_id());
    return board_;
  }
  void emit_task_pr(const std::string& task_id, const std::optional<core::PrInfo>& pr) override {
    std::lock_guard lock(mutex_);
    events_.emplace_back(task_id, pr);
  }
  core::PrRefresher& refresher() override {
    std::unique_lock lock(mutex_);
    gate_.wait(lock, [&] { return !held_ || std::this_thread::get_id() == holder_; });
    return refresher_;
  }

  // While held, a refresher thread waits at its first look at the refresher (before it takes
  // an id from the queue); calls from the holding thread go through.
  void hold_refresher_thread() {
    std::lock_guard lock(mutex_);
    held_ = true;
    holder_ = std::this_thread::get_id();
  }
  void release_refresher_thread() {
    {
      std::lock_guard lock(mutex_);
      held_ = false;
    }
    gate_.notify_all();
  }

  core::AppState state() { return board_.snapshot(); }
  int saves() const { return board_.saves(); }
  std::vector<std::pair<std::string, std::optional<core::PrInfo>>> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::set<std::thread::id> threads() {
    std::lock_guard lock(mutex_);
    return threads_;
  }

  // Waits until the refresher thread has found its queue empty.
  bool wait_idle(std::chrono::seconds limit = std::chrono::seconds(60)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      {
        std::lock_guard lock(refresher_.mutex);
        if (!refresher_.state.worker_running) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

 private:
  MemoryBoard board_;
  std::mutex mutex_;
  std::condition_variable gate_;
  bool held_ = false;
  std::thread::id holder_;
  std::vector<std::pair<std::string, std::optional<core::PrInfo>>> events_;
  std::set<std::thread::id> threads_;
  core::PrRefresher refresher_;
};

}  // namespace kivo::test
