// How a command body is written: what it gets (its arguments, the call, the shell-held values)
// and how it answers.
//
// A body is a plain function in the file of its topic (board_commands.cpp, git_commands.cpp…),
// declared by its entry at the end of that file (table/command_entry.hpp shows an entry):
//
//   Answer current_branch(CommandContext& ctx) {
//     auto folder = project_folder(ctx.app(), ctx.args.string("projectId"));  // the entry's keys
//     if (!folder) return std::move(folder).take_error();
//     auto branch = core::project_branch(*folder);  // runs git: the entry runs on the pool
//     if (!branch) return std::move(branch).take_error();
//     return Json(*branch);                         // Json(nullptr) for "no value"
//   }
//
// The arguments are read before the body runs, in the entry's order (a refused call never
// reaches the body). Where the body runs is its entry's `runs`: `now` on the thread that delivers
// the call, where it must not wait; `worker` on a runtime worker, for locks and saves; `blocking`
// on the blocking pool, for anything that waits on git, another program, the network or large
// files. A body answers once, by returning. Changes of the board are made under one board lock
// and saved last: `auto board = ctx.app().board.lock(); …; auto saved = board.save();` — the
// save releases the lock before it waits for the disk, so whatever the answer or the events
// need is read from the board before it; events are sent after the save.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/app.hpp"
#include "kivo/base/result.hpp"
#include "kivo/pty/terminal_start.hpp"
#include "table/args.hpp"
#include "table/command_entry.hpp"

namespace kivo::desktop {

// A stream the page opened for one call (terminal output, download progress). A terminal's
// output goes to it as the session layer's output channel: bytes as one binary frame each
// (send_bytes).
class Channel : public pty::OutputChannel {
 public:
  // A structured message: {"channel": id, "index": i, "message": value}.
  virtual void send(const Json& message) = 0;
  // The end marker; nothing is sent after it.
  virtual void end() = 0;
};

// One call as the shell hands it over.
struct Call {
  std::string name;
  Json args = Json::object();                  // the JSON object of arguments (Input::json)
  std::optional<DuplicateKey> duplicate;       // a key the body gave twice (Input::json)
  bool raw = false;                            // the page sent bytes, not JSON
  std::string body;                            // the raw body (Input::raw)
  std::map<std::string, std::string> headers;  // request headers, lower-case names (Input::raw)
  // Answers the call, exactly once.
  std::function<void(Answer)> respond;
  // Answers the call with JSON text a text body wrote (once, in place of respond). Unset: the
  // dispatcher parses the text and answers it through respond.
  std::function<void(JsonAnswerText)> respond_text;
  // The stream behind a channel argument of this call; null when the page did not open it.
  std::function<std::shared_ptr<Channel>(std::uint64_t id)> channel;
};

// Where work runs: the runtime's worker threads for command tasks, the blocking pool for work
// that waits on files, processes or the network. A job may be dropped unrun when the runtime
// stops: it is then destroyed without being called.
class TaskRunner {
 public:
  virtual ~TaskRunner() = default;
  virtual void spawn(std::function<void()> task) = 0;
  virtual void spawn_blocking(std::function<void()> work) = 0;
};

// "the application is closing": the answer of a call whose job the stopping runtime dropped.
inline constexpr std::string_view runtime_stopping_text = "the application is closing";

struct CommandContext {
  const CommandEntry& entry;
  const Args& args;
  Call& call;
  AppHandle& handle;
  std::shared_ptr<App> app_ptr;           // set when the body needs App
  std::shared_ptr<DataDir> data_dir_ptr;  // set when the body needs DataDir
  std::shared_ptr<PendingUpdate> pending_ptr;

  App& app() { return *app_ptr; }
  DataDir& data_dir() { return *data_dir_ptr; }
  PendingUpdate& pending_update() { return *pending_ptr; }

  // Sends an event to every page (after any board lock is released).
  void emit(std::string_view event, const Json& payload) { handle.emit(event, payload); }

  // The stream of a channel argument, or null when the page did not open it.
  std::shared_ptr<Channel> channel(std::string_view key) {
    return call.channel ? call.channel(args.channel(key).id) : nullptr;
  }
};

// The value of a request header (its lower-case name) as a raw-body command reads it: only when
// every byte is a tab or a visible ASCII character (0x20 to 0x7E); any other value, like a
// missing header, is none.
std::optional<std::string> visible_header(const Call& call, std::string_view name);

// "<command> is not available yet"
std::string not_available_text(std::string_view command);

}  // namespace kivo::desktop
