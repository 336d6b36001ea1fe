// Link counters, logs and their events.
#include "traffic.hpp"

#include "commands/link_notices.hpp"
#include "commands/text_util.hpp"
#include "kivo/core/board/unix_now.hpp"
#include "texts.hpp"

namespace kivo::desktop {

namespace {

std::shared_ptr<AppHandle> app_handle(App& app) {
  std::lock_guard lock(app.event_app.mutex);
  return app.event_app.value.lock();
}

}  // namespace

std::uint64_t estimated_tokens(std::string_view text) { return (char_count(text) + 3) / 4; }

void append_link_log(App& app, const std::string& link_id, std::string_view dir,
                     std::string_view text) {
  LinkLogEntry entry{std::string(dir), head_chars(text, link_log_chars).text,
                     estimated_tokens(text), core::unix_now()};
  std::lock_guard lock(app.bus.mutex);
  LinkCounter& counter = app.bus.value.link_counters[link_id];
  counter.msgs += 1;
  counter.tokens += entry.tokens;
  auto& log = app.bus.value.link_logs[link_id];
  log.push_back(std::move(entry));
  if (log.size() > link_log_entries) log.erase(log.begin());
}

void emit_link_flow(App& app, const std::string& link_id, std::string_view dir) {
  auto handle = app_handle(app);
  if (!handle) return;
  core::Json payload = core::Json::object();
  payload["link_id"] = link_id;
  payload["dir"] = dir;
  handle->emit("link-flow", payload);
}

void emit_bus_links_changed(App& app) {
  auto handle = app_handle(app);
  if (!handle) return;
  handle->emit("links-changed", links_view(app));
}

}  // namespace kivo::desktop
