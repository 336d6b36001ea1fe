// Adapting the shell's calls, channels and events to the dispatcher's.
#include "shell_bridge.hpp"

namespace kivo::desktop {

namespace {

class ShellChannel : public Channel {
 public:
  explicit ShellChannel(kivo::shell::Channel channel) : channel_(std::move(channel)) {}
  void send(const Json& message) override { channel_.send(message); }
  bool send_bytes(std::string_view bytes, pty::GiveBack lost) override {
    return channel_.send_bytes(bytes, std::move(lost));
  }
  void end() override { channel_.end(); }

 private:
  kivo::shell::Channel channel_;
};

}  // namespace

std::shared_ptr<Channel> command_channel(kivo::shell::Channel channel) {
  return std::make_shared<ShellChannel>(std::move(channel));
}

void ShellAppHandle::emit(std::string_view event, const core::Json& payload) {
  if (auto* server = server_.load()) server->emit(event, payload);
}

std::optional<bool> ShellAppHandle::main_window_focused() {
  auto* server = server_.load();
  if (server == nullptr) return std::nullopt;
  return server->page_focused();
}

void invoke_from_shell(Dispatcher& dispatcher, kivo::shell::Call shell_call) {
  auto shared = std::make_shared<kivo::shell::Call>(std::move(shell_call));
  Call call;
  call.name = shared->command;
  // A body that is not a JSON object holds no arguments; commands with keys refuse it.
  call.args = shared->kind == kivo::shell::BodyKind::json_object ? std::move(shared->args)
              : shared->kind == kivo::shell::BodyKind::raw       ? Json::object()
                                                                 : Json(nullptr);
  if (shared->duplicate)
    call.duplicate = DuplicateKey{shared->duplicate->argument, shared->duplicate->key};
  // Up to 32 MiB: moved, not copied.
  call.raw = shared->kind == kivo::shell::BodyKind::raw;
  if (call.raw) call.body = std::move(shared->body);
  for (const auto& [name, value] : shared->headers) call.headers[name] = value;
  call.respond = [shared](Answer answer) { shared->respond.answer(answer); };
  call.respond_text = [shared](JsonAnswerText answer) {
    shared->respond.text(std::move(answer.text));
  };
  call.channel = [shared](std::uint64_t id) -> std::shared_ptr<Channel> {
    auto channel = shared->channel(id);
    if (!channel) return nullptr;
    return command_channel(std::move(channel).value());
  };
  if (!dispatcher.invoke(call)) shared->respond.not_found();
}

}  // namespace kivo::desktop
