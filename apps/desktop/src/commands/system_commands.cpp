// Small commands about the application itself: the page's language and the crash report
// (answered on the calling thread), opening a web address, and the memory gauge.
#include "table/command_entry.hpp"
#include "topics.hpp"

#ifndef KIVO_COMMAND_ENTRIES_ONLY
#include "app/process_flags.hpp"
#include "command_context.hpp"
#include "crash/crash_log.hpp"
#include "kivo/core/exec/browser.hpp"
#include "kivo/core/exec/memory.hpp"
#endif

namespace kivo::desktop {

namespace {

#ifndef KIVO_COMMAND_ENTRIES_ONLY

Answer open_url(CommandContext& ctx) {
  // The address is checked against the acceptance rule and handed to xdg-open as its only
  // argument: no shell ever sees it.
  if (auto opened = core::open_in_browser(ctx.args.string("url")); !opened) {
    return std::move(opened).take_error();
  }
  return Json(nullptr);
}

Answer set_language(CommandContext& ctx) {
  const bool english = ctx.args.string("lang") == "en";
  ctx.app().english.store(english);
  english_ui.store(english);
  return Json(nullptr);
}

Answer crash_report_command(CommandContext& ctx) {
  auto report = crash_report(ctx.data_dir().path);
  if (!report) return Json(nullptr);
  return Json(*report);
}

// Kivo's own memory and its web view's, in whole mebibytes.
Answer memory_mb(CommandContext&) { return Json(core::memory_mb()); }
#endif

using K = ArgKind;

constexpr CommandEntry entries[] = {
    // Waits for xdg-open's answer.
    {.name = "open_url",
     .runs = Runs::blocking,
     .args = {{"url", K::string}},
     .needs = Needs::nothing,
     .body = KIVO_BODY(open_url)},
    {.name = "set_language",
     .runs = Runs::now,
     .args = {{"lang", K::string}},
     .body = KIVO_BODY(set_language)},
    {.name = "crash_report",
     .runs = Runs::now,
     .needs = Needs::data_dir,
     .body = KIVO_BODY(crash_report_command)},
    // Reads /proc.
    {.name = "memory_mb", .runs = Runs::blocking, .body = KIVO_BODY(memory_mb)},
};

}  // namespace

std::span<const CommandEntry> system_commands() { return entries; }

}  // namespace kivo::desktop
