// The settings command: replaces the stored settings and saves them.
#include "table/command_entry.hpp"
#include "topics.hpp"

#ifndef KIVO_COMMAND_ENTRIES_ONLY
#include "app/process_flags.hpp"
#include "command_context.hpp"
#endif

namespace kivo::desktop {

namespace {

#ifndef KIVO_COMMAND_ENTRIES_ONLY
Answer save_settings(CommandContext& ctx) {
  const auto& settings = ctx.args.object<core::Settings>("settings");
  auto board = ctx.app().board.lock();
  claude_usage_enabled.store(settings.claude_usage);
  board.settings() = settings;  // nothing else changes: the save compares no list
  if (auto saved = board.save(); !saved) return std::move(saved).take_error();
  return Json(nullptr);
}
#endif

constexpr CommandEntry entries[] = {
    {.name = "save_settings",
     .args = {object_arg<core::Settings, core::read_settings>("settings", "Settings")},
     .body = KIVO_BODY(save_settings)},
};

}  // namespace

std::span<const CommandEntry> settings_commands() { return entries; }

}  // namespace kivo::desktop
