// Test world of the link bus: a local project whose tasks have real bus folders under a
// temporary home and real agent terminals, requests written into the folders as the kivo
// command writes them, and a recording stand-in for typing into terminals that writes what it
// types into the real terminal.
#pragma once

#include <atomic>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bus/service.hpp"
#include "bus/token.hpp"
#include "kivo/core/hooks/bus_paths.hpp"
#include "kivo/core/hooks/cli_scripts.hpp"
#include "kivo_test/scoped_env.hpp"
#include "terminal_fixture.hpp"

namespace kivo::desktop::test {

// Types by writing the text and a carriage return straight into the terminal (while
// `hold_typing` is set, nothing is written and the ticket stays queued until the test settles
// it); the prompt test matches "PROMPT?" on the screen, or always while `prompt` is set.
class RecordingTerminal : public BusTerminal {
 public:
  std::shared_ptr<const TypingTicket> type(App& app, std::string_view terminal_id,
                                           std::string_view text) override {
    {
      std::lock_guard lock(mutex_);
      typed_.emplace_back(std::string(terminal_id), std::string(text));
      if (hold_typing) {
        held_ = std::make_shared<TypingTicket>();
        return held_;
      }
    }
    const bool typed =
        !fail_typing &&
        pty::write_to_session(*app.sessions, terminal_id, std::string(text) + "\r").ok();
    return std::make_shared<TypingTicket>(typed ? TypingTicket::State::typed
                                                : TypingTicket::State::failed);
  }
  bool shows_waiting_prompt(std::string_view screen) override {
    return prompt || screen.find("PROMPT?") != std::string_view::npos;
  }
  std::string forwarded_message(std::string_view sender, std::string_view message) override {
    return "[from @" + std::string(sender) + "] " + std::string(message);
  }
  void deliver_queued_notices(App&) override {}

  // The ticket of the last typing held.
  std::shared_ptr<TypingTicket> held() {
    std::lock_guard lock(mutex_);
    return held_;
  }

  std::vector<std::pair<std::string, std::string>> typed() {
    std::lock_guard lock(mutex_);
    return typed_;
  }

  std::atomic<bool> prompt{false};
  std::atomic<bool> fail_typing{false};
  std::atomic<bool> hold_typing{false};

 private:
  std::mutex mutex_;
  std::shared_ptr<TypingTicket> held_;
  std::vector<std::pair<std::string, std::string>> typed_;
};

// Prints every line it reads as "GOT:<line>", so its screen shows what was typed.
inline core::AgentLaunch echo_agent() {
  return sh("while IFS= read -r l; do printf 'GOT:%s\\n' \"$l\"; done");
}

class BusWorld {
 public:
  explicit BusWorld(std::vector<std::pair<std::string, core::Agent>> tasks,
                    std::vector<std::pair<std::string, std::string>> links)
      : home_env_("HOME", made_home()), f_(make_state(tasks, links)) {
    for (const auto& [id, agent] : tasks) {
      (void)core::install_kivo_command(location(), id);
      auto bus = core::task_bus_dir(location(), id);
      auto turns = core::task_turns_file(location(), id);
      tokens_[id] = make_bus_token();
      std::lock_guard lock(f_.app().bus.mutex);
      f_.app().bus.value.registrations[id] =
          BusRegistration{bus->inside, bus->openable, turns->openable, location(), tokens_[id]};
    }
  }
  ~BusWorld() { stop_pump(); }

  TerminalFixture& f() { return f_; }
  App& app() { return f_.app(); }
  core::Location location() const { return core::Location::local((dir_ / "src").string()); }
  std::filesystem::path home() const { return dir_ / "home"; }
  std::filesystem::path bus(const std::string& task) const { return home() / ".kivo/bus" / task; }
  std::filesystem::path turn_file(const std::string& task) const {
    return home() / ".kivo/bus/turns" / (task + ".json");
  }
  const std::string& token(const std::string& task) { return tokens_[task]; }

  // Opens the task's agent terminal (a Claude Code task keeps no activity record).
  RecordingChannel& open(const std::string& task, core::AgentLaunch launch = echo_agent()) {
    bool claude = false;
    {
      auto board = app().board.lock();
      for (const auto& t : board->tasks)
        if (t.id == task) claude = t.agent == core::Agent::claude;
    }
    auto started = f_.start("term-" + task, launch, task, !claude);
    EXPECT_TRUE(started.status.ok());
    return started.out;
  }
  void close(const std::string& task) {
    std::shared_ptr<pty::TerminalSession> session;
    {
      std::lock_guard lock(app().sessions->mutex);
      session = pty::find_session(*app().sessions, "term-" + task);
    }
    if (session) pty::close_session(*session);
    EXPECT_TRUE(eventually([&] { return !f_.agent_terminal(task); }));
  }

  // Writes a request of `task` as kivo does (the token of `token_of`, default the task's own).
  void request(const std::string& task, const std::string& id, const std::string& op,
               const std::string& to, const std::string& body,
               std::optional<std::string> token = std::nullopt, const std::string& max = "540") {
    const std::string text = "op=" + op + "\nto=" + to +
                             "\ntoken=" + token.value_or(tokens_[task]) + "\nmax=" + max + "\n\n" +
                             body;
    kivo::test::write_file(bus(task) / "out" / (id + ".tmp"), text);
    std::filesystem::rename(bus(task) / "out" / (id + ".tmp"), bus(task) / "out" / (id + ".req"));
  }

  // The reply file's text, none while there is none.
  std::optional<std::string> reply(const std::string& task, const std::string& id) {
    const auto path = bus(task) / "in" / (id + ".txt");
    if (!std::filesystem::exists(path)) return std::nullopt;
    return kivo::test::read_file(path);
  }
  // Runs passes until the reply is there (or the limit passed).
  std::string await_reply(const std::string& task, const std::string& id,
                          std::chrono::milliseconds limit = 15s) {
    std::optional<std::string> got;
    eventually(
        [&] {
          if (!pumping_) pass();
          got = reply(task, id);
          if (!got) std::this_thread::sleep_for(30ms);
          return got.has_value();
        },
        limit);
    return got.value_or("(no reply)");
  }

  void pass() { service_link_bus(app(), terminal); }
  // Passes on a thread of their own, as the watcher runs them.
  void start_pump() {
    pumping_ = true;
    pump_ = std::jthread([this](std::stop_token stop) {
      while (!stop.stop_requested()) {
        pass();
        std::this_thread::sleep_for(20ms);
      }
    });
  }
  void stop_pump() {
    if (pump_.joinable()) {
      pump_.request_stop();
      pump_.join();
    }
    pumping_ = false;
  }

  std::uint32_t sent_count(const std::string& task) {
    std::lock_guard lock(app().bus.mutex);
    auto it = app().bus.value.sent_counts.find(task);
    return it == app().bus.value.sent_counts.end() ? 0 : it->second;
  }
  bool pending_on(const std::string& target) {
    std::lock_guard lock(app().bus.mutex);
    return app().bus.value.pending_asks.contains(target);
  }

  RecordingTerminal terminal;

 private:
  std::string made_home() {
    std::filesystem::create_directories(dir_ / "home");
    return (dir_ / "home").string();
  }
  core::AppState make_state(const std::vector<std::pair<std::string, core::Agent>>& tasks,
                            const std::vector<std::pair<std::string, std::string>>& links) {
    core::AppState state;
    core::Project p;
    p.id = "p1";
    p.name = "shop";
    p.location = location();
    state.projects.push_back(p);
    std::uint64_t created = 1000;
    for (const auto& [id, agent] : tasks) {
      core::Task t;
      t.id = id;
      t.project_id = "p1";
      t.title = id;  // the handle is the id
      t.agent = agent;
      t.created_at = created++;
      t.started = true;
      t.worktree = (dir_ / "src").string();
      state.tasks.push_back(t);
    }
    int n = 0;
    for (const auto& [from, to] : links)
      state.links.push_back(core::Link{"link-" + std::to_string(++n), from, to});
    return state;
  }

  kivo::test::TempDir dir_{"bus-world"};
  kivo::test::ScopedEnv home_env_;
  TerminalFixture f_;
  std::map<std::string, std::string> tokens_;
  std::jthread pump_;
  std::atomic<bool> pumping_{false};
};

}  // namespace kivo::desktop::test
