// Small commands about the application itself: opening a web address, the page's language and
// the crash report (answered on the calling thread), and the memory gauge (a task).
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <thread>

#include "../app/process_flags.hpp"
#include "../crash/crash_log.hpp"
#include "command_context.hpp"
#include "kivo/core/exec/memory.hpp"
#include "open_url.hpp"
#include "topics.hpp"

extern char** environ;

namespace kivo::desktop {

bool acceptable_url(std::string_view url) {
  const bool scheme = (url.starts_with("http://") && url.size() >= 7) ||
                      (url.starts_with("https://") && url.size() >= 8);
  if (!scheme) return false;
  for (std::size_t i = 0; i < url.size(); ++i) {
    const auto c = static_cast<unsigned char>(url[i]);
    if (c < 0x20 || c == 0x7F || c == '"') return false;
    // U+0080 to U+009F are written as C2 80 to C2 9F.
    if (c == 0xC2 && i + 1 < url.size()) {
      const auto next = static_cast<unsigned char>(url[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return false;
    }
  }
  return true;
}

Status open_in_browser(std::string_view url) {
  // xdg-open with the address as its only argument: no shell sees it.
  std::string arg(url);
  char program[] = "xdg-open";
  char* argv[] = {program, arg.data(), nullptr};
  pid_t pid = 0;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  const int rc = posix_spawnp(&pid, program, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return fail("não deu para abrir o navegador");
  // Reap it without making the caller wait.
  std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
  return {};
}

namespace {

Answer open_url(CommandContext& ctx) {
  const std::string& url = ctx.args.string("url");
  if (!acceptable_url(url)) return fail("endereço inválido");
  if (auto opened = open_in_browser(url); !opened) return std::move(opened).take_error();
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

// Kivo's own memory and its web view's, in whole mebibytes; reads /proc, so on the blocking pool.
Answer memory_mb(CommandContext& ctx) {
  return Json(ctx.blocking([] { return core::memory_mb(); }));
}

}  // namespace

void register_system_commands(CommandBodies& bodies) {
  bodies.add("open_url", open_url, Needs::nothing);
  bodies.add("set_language", set_language);
  bodies.add("crash_report", crash_report_command, Needs::data_dir);
  bodies.add("memory_mb", memory_mb);
}

}  // namespace kivo::desktop
