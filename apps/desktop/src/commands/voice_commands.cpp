// Dictation commands: the installed model and its removal (answered on the calling thread),
// downloading a model and turning recorded speech into text (jobs of the blocking pool, which
// wait on the network and on the recognizer child).
#include "table/command_entry.hpp"
#include "topics.hpp"

#ifndef KIVO_COMMAND_ENTRIES_ONLY
#include "command_context.hpp"
#include "voice/download.hpp"
#include "voice/models.hpp"
#include "voice/transcribe.hpp"
#endif

namespace kivo::desktop {

namespace {

#ifndef KIVO_COMMAND_ENTRIES_ONLY

Answer voice_state(CommandContext&) { return desktop::voice_state(); }

Answer voice_remove(CommandContext&) {
  if (auto removed = desktop::voice_remove(); !removed) return std::move(removed).take_error();
  return Json(nullptr);
}

Answer voice_download(CommandContext& ctx) {
  std::shared_ptr<Channel> channel = ctx.channel("onEvent");
  const DownloadProgress progress = [&channel](std::uint64_t got, std::uint64_t total) {
    if (!channel) return;
    Json message = Json::object();
    message["got"] = got;
    message["total"] = total;
    try {
      channel->send(message);
    } catch (...) {
      // The page went away: the download goes on.
    }
  };
  auto done =
      desktop::voice_download(ctx.args.string("model"), progress, ctx.app().voice_work.get_token());
  if (!done) return std::move(done).take_error();
  return Json(nullptr);
}

Answer voice_transcribe(CommandContext& ctx) {
  TranscribeRequest request;
  request.raw = ctx.call.raw;
  request.body = ctx.call.body;
  request.hint = visible_header(ctx.call, "x-lang").value_or("");
  auto text = transcribe_request(request, ctx.app().voice_work.get_token());
  if (!text) return std::move(text).take_error();
  return Json(*text);
}
#endif

using K = ArgKind;

constexpr CommandEntry entries[] = {
    {.name = "voice_state",
     .runs = Runs::now,
     .needs = Needs::nothing,
     .body = KIVO_BODY(voice_state)},
    {.name = "voice_remove",
     .runs = Runs::now,
     .needs = Needs::nothing,
     .body = KIVO_BODY(voice_remove)},
    {.name = "voice_download",
     .runs = Runs::blocking,
     .args = {{"model", K::string}, {"onEvent", K::channel}},
     .body = KIVO_BODY(voice_download)},
    // The recorded samples as the raw body, the language in the header x-lang.
    {.name = "voice_transcribe",
     .runs = Runs::blocking,
     .input = Input::raw,
     .body = KIVO_BODY(voice_transcribe)},
};

}  // namespace

std::span<const CommandEntry> voice_commands() { return entries; }

}  // namespace kivo::desktop
