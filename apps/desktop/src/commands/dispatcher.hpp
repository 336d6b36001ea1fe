// invoke_dispatcher: matches a call's name against the command table, answers the ten small
// commands on the calling thread and starts every other one as a task of the runtime.
#pragma once

#include <memory>

#include "command_context.hpp"

namespace kivo::desktop {

class Dispatcher {
 public:
  Dispatcher(std::shared_ptr<AppHandle> handle, TaskRunner& runner, CommandBodies bodies);

  // True when the name is in the table: the call has been answered (a "now" command) or moved
  // into a task that will answer it. False for an unknown name: the call is left untouched and
  // the caller refuses it with command_not_found_text.
  bool invoke(Call& call);

  const CommandBodies& bodies() const { return bodies_; }

 private:
  void run(const CommandSpec& spec, Call& call);

  std::shared_ptr<AppHandle> handle_;
  TaskRunner& runner_;
  CommandBodies bodies_;
};

// The shell's refusal when a shell-held value is not registered.
std::string not_managed_text(std::string_view parameter, std::string_view type,
                             std::string_view command);

}  // namespace kivo::desktop
