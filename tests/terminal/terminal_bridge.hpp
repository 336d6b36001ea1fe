// The bridge of a real back end, in this process: the shell's loopback server, App in a
// temporary data folder and the dispatcher with every command, the page-load hook and the exit
// event. No command of the table opens a terminal yet, so the bridge also answers one of its
// own, "test_open_terminal" (termId, cols, rows, onData, program, args, taskId), which opens it
// with start_terminal_session on the runtime's blocking pool, as the opening commands do. The
// page's files are served when the test passes them.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "app/setup.hpp"
#include "app/terminals.hpp"
#include "bridge/shell_bridge.hpp"
#include "commands/topics.hpp"
#include "kivo/shell/runtime.hpp"
#include "kivo/shell/server.hpp"

namespace kivo::terminal_test {

inline constexpr const char* open_command = "test_open_terminal";

class TerminalBridge {
 public:
  explicit TerminalBridge(std::vector<kivo::shell::Asset> assets = {})
      : runner_(runtime_), handle_(std::make_shared<desktop::ShellAppHandle>()) {
    std::string pattern = (std::filesystem::temp_directory_path() / "kivo-bridge-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
    app_ = std::make_shared<desktop::App>(core::StateFile(dir_ / "state.json"), core::AppState{},
                                          handle_);
    handle_->states().manage(app_);
    dispatcher_.emplace(handle_, runner_);

    kivo::shell::ServerOptions options;
    options.data_dir = dir_;
    options.assets = std::move(assets);
    options.page_load = [handle = handle_] { desktop::on_page_load(*handle); };
    options.invoke = [this](kivo::shell::Call call) {
      if (call.command == open_command) {
        // On the runtime's blocking pool, as the commands that open terminals run: a spawn on
        // the bridge's own thread would hold up every terminal's output meanwhile.
        auto shared = std::make_shared<kivo::shell::Call>(std::move(call));
        runner_.spawn_blocking([this, shared] { open_terminal(std::move(*shared)); });
        return;
      }
      desktop::invoke_from_shell(*dispatcher_, std::move(call));
    };
    options.log = [](std::string_view) {};
    auto server = kivo::shell::Server::start(std::move(options));
    if (!server) throw std::runtime_error(server.error());
    server_ = std::move(server).value();
    handle_->attach(server_.get());
  }

  ~TerminalBridge() {
    desktop::on_exit_event(*handle_);
    handle_->attach(nullptr);
    server_->stop();
    runtime_.stop();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // The event loop's end as run_app has it: every terminal killed and waited for.
  void exit_event() { desktop::on_exit_event(*handle_); }

  std::uint16_t port() const { return server_->port(); }
  const std::string& token() const { return server_->token(); }
  desktop::App& app() { return *app_; }

 private:
  void open_terminal(kivo::shell::Call call) {
    const auto& a = call.args;
    auto channel = call.channel(a.value("onData", kivo::shell::Json()));
    if (!channel) {
      call.respond.error(channel.error());
      return;
    }
    core::AgentLaunch launch{.program = a.value("program", "/bin/sh"),
                             .args = a.value("args", std::vector<std::string>{})};
    std::optional<std::string> task;
    if (a.contains("taskId")) task = a.at("taskId").get<std::string>();
    const auto started = desktop::start_terminal_session(
        handle_, app_, a.value("termId", ""), launch, a.value("cols", 80), a.value("rows", 24),
        desktop::command_channel(std::move(channel).value()), task, task.has_value());
    if (started)
      call.respond.value(nullptr);
    else
      call.respond.error(started.error());
  }

  kivo::shell::Runtime runtime_;
  desktop::RuntimeRunner runner_;
  std::shared_ptr<desktop::ShellAppHandle> handle_;
  std::filesystem::path dir_;
  std::shared_ptr<desktop::App> app_;
  std::optional<desktop::Dispatcher> dispatcher_;
  std::unique_ptr<kivo::shell::Server> server_;
};

}  // namespace kivo::terminal_test
