// Update commands: asking the update endpoint for a newer version, and downloading, verifying
// and installing the remembered one, then restarting.
#include "update_commands.hpp"

#include <mutex>
#include <optional>

#include "kivo/shell/updater/install.hpp"
#include "kivo/shell/updater/updater.hpp"
#include "topics.hpp"

namespace kivo::desktop {

namespace {

std::mutex options_lock;
std::optional<UpdaterConfig> chosen_options;

shell::UpdaterConfig updater_config() {
  std::optional<UpdaterConfig> chosen;
  {
    std::lock_guard lock(options_lock);
    chosen = chosen_options;
  }
  const UpdaterConfig options = chosen ? std::move(*chosen) : generated_context({}, {}).updater;
  shell::UpdaterConfig out;
  out.endpoints = options.endpoints;
  out.pubkey = options.pubkey;
  out.current_version = std::string(app_version);
  return out;
}

Json update_json(const shell::Update& u) {
  Json out = Json::object();
  out["version"] = u.version;
  out["notes"] = u.notes ? Json(*u.notes) : Json(nullptr);
  out["url"] = u.url;
  out["signature"] = u.signature;
  return out;
}

std::optional<shell::Update> update_from_json(const Json& j) {
  if (!j.is_object()) return std::nullopt;
  try {
    shell::Update u;
    u.version = j.at("version").get<std::string>();
    if (const auto& notes = j.at("notes"); notes.is_string()) u.notes = notes.get<std::string>();
    u.url = j.at("url").get<std::string>();
    u.signature = j.at("signature").get<std::string>();
    return u;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// The shell-held PendingUpdate as the updater's slot; its lock is held only to put or take.
class PendingSlot : public shell::UpdateSlot {
 public:
  explicit PendingSlot(PendingUpdate& pending) : pending_(pending) {}
  void put(std::optional<shell::Update> update) override {
    std::lock_guard lock(pending_.mutex);
    if (update) {
      pending_.update = update_json(*update);
    } else {
      pending_.update.reset();
    }
  }
  std::optional<shell::Update> take() override {
    std::optional<Json> taken;
    {
      std::lock_guard lock(pending_.mutex);
      taken = std::move(pending_.update);
      pending_.update.reset();
    }
    return taken ? update_from_json(*taken) : std::nullopt;
  }

 private:
  PendingUpdate& pending_;
};

// This build never runs as an installed package, so the check always asks the updater.
Answer update_check(CommandContext& ctx) {
  const auto config = updater_config();
  PendingSlot slot(ctx.pending_update());
  auto found = ctx.blocking([&] { return shell::check_and_remember(config, slot); });
  if (!found) return std::move(found).take_error();
  if (!*found) return Json(nullptr);
  Json out = Json::object();
  out["version"] = (*found)->version;
  out["notes"] = (*found)->notes.value_or("");
  return out;
}

Answer update_install(CommandContext& ctx) {
  const auto config = updater_config();
  PendingSlot slot(ctx.pending_update());
  std::shared_ptr<Channel> channel = ctx.channel("onEvent");
  const auto send = [channel](const Json& message) {
    if (!channel) return;
    try {
      channel->send(message);
    } catch (...) {
      // A message that cannot be sent is dropped; the download goes on.
    }
  };
  shell::DownloadEvents events;
  events.on_chunk = [send](std::uint64_t got, std::optional<std::uint64_t> total) {
    Json message = Json::object();
    message["got"] = got;
    message["total"] = total ? Json(*total) : Json(nullptr);
    send(message);
  };
  events.on_finished = [send] {
    Json message = Json::object();
    message["finished"] = true;
    send(message);
  };
  auto installed = ctx.blocking([&]() -> Result<std::filesystem::path> {
    auto exe = shell::running_executable();
    if (!exe) {
      (void)slot.take();  // an install attempt always empties the pending update
      return std::move(exe).take_error();
    }
    if (auto done = shell::install_pending(config, slot, events, *exe); !done) {
      return std::move(done).take_error();
    }
    return *exe;
  });
  if (!installed) return std::move(installed).take_error();
  if (auto restarted = shell::request_restart(*installed); !restarted) {
    return std::move(restarted).take_error();
  }
  return Json(nullptr);
}

}  // namespace

void use_updater_options(UpdaterConfig options) {
  std::lock_guard lock(options_lock);
  chosen_options = std::move(options);
}

void register_update_commands(CommandBodies& bodies) {
  bodies.add("update_check", update_check, Needs::app | Needs::pending_update);
  bodies.add("update_install", update_install, Needs::app | Needs::pending_update);
}

}  // namespace kivo::desktop
