// The fixed table of the sixty command names: how each runs, its input and its argument keys,
// found by name with the length first. Free of Asio and Beast (fuzz-safe).
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "args.hpp"

namespace kivo::desktop {

// Where a command runs: as a task of the runtime, or at once on the thread that delivers it.
enum class RunsOn { task, now };
// What a call carries: a JSON object of arguments, or a raw body with request headers.
enum class Input { json, raw };

struct CommandSpec {
  std::string_view name;
  RunsOn runs;
  Input input;
  std::span<const ArgSpec> args;
};

// Names are 7 to 21 bytes long (none has 20).
inline constexpr std::size_t shortest_command_name = 7;
inline constexpr std::size_t longest_command_name = 21;

// The entry of a name: candidates are only the names of the same length, compared byte for
// byte; any other length is unknown at once. None for an unknown name.
const CommandSpec* find_command(std::string_view name);

// Every entry, grouped by name length (the order the lookup tells them apart).
std::span<const CommandSpec> all_commands();

// "Command <name> not found"
std::string command_not_found_text(std::string_view name);

}  // namespace kivo::desktop
