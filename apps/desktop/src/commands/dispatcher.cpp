// The command dispatcher: table lookup, the thread a command runs on, shell-held values,
// argument reading, the body, the answer.
#include "dispatcher.hpp"

#include <exception>
#include <utility>

#include <fmt/format.h>

#include "crash/crash_log.hpp"

namespace kivo::desktop {

namespace {

// A call moved into a job of the runtime. The job runs once, or is dropped unrun when the
// runtime stops; a dropped call is answered "the application is closing" when its job goes, so
// the page never waits for an answer that cannot come.
class QueuedCall {
 public:
  explicit QueuedCall(Call call) : call_(std::move(call)) {}
  QueuedCall(const QueuedCall&) = delete;
  QueuedCall& operator=(const QueuedCall&) = delete;
  ~QueuedCall() {
    if (taken_ || !call_.respond) return;
    try {
      call_.respond(fail(std::string(runtime_stopping_text)));
    } catch (...) {
      // Nothing is left to tell: the page is gone with the runtime.
    }
  }

  Call& take() {
    taken_ = true;
    return call_;
  }

 private:
  Call call_;
  bool taken_ = false;
};

}  // namespace

std::optional<std::string> visible_header(const Call& call, std::string_view name) {
  const auto found = call.headers.find(std::string(name));
  if (found == call.headers.end()) return std::nullopt;
  for (char c : found->second) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte != '\t' && (byte < 0x20 || byte > 0x7E)) return std::nullopt;
  }
  return found->second;
}

std::string not_available_text(std::string_view command) {
  return fmt::format("{} is not available yet", command);
}

std::string not_managed_text(std::string_view parameter, std::string_view type,
                             std::string_view command) {
  return fmt::format("state `{}` is not registered: parameter `{}` of command `{}`", type,
                     parameter, command);
}

Dispatcher::Dispatcher(std::shared_ptr<AppHandle> handle, TaskRunner& runner,
                       const CommandTable& table)
    : handle_(std::move(handle)), runner_(runner), table_(table) {}

bool Dispatcher::invoke(Call& call) {
  const CommandEntry* entry = table_.find(call.name);
  if (entry == nullptr) return false;
  if (entry->runs == Runs::now) {
    run(*entry, call);
    return true;
  }
  if (entry->args.empty() && entry->input == Input::json) call.args = Json::object();
  // std::function copies what it holds: the call is shared, answered by whichever copy runs.
  auto queued = std::make_shared<QueuedCall>(std::move(call));
  auto job = [this, entry, queued = std::move(queued)] { run(*entry, queued->take()); };
  if (entry->runs == Runs::blocking) {
    runner_.spawn_blocking(std::move(job));
  } else {
    runner_.spawn(std::move(job));
  }
  return true;
}

void Dispatcher::run(const CommandEntry& entry, Call& call) {
  // The shell-held values, the arguments, then the body, whose answer is a JSON value (body) or
  // JSON text (text_body); a refusal before the body is an error either way.
  auto answer = [&]<class Body>(Body body) -> decltype(body(std::declval<CommandContext&>())) {
    StateRegistry& states = handle_->states();
    std::shared_ptr<App> app;
    std::shared_ptr<DataDir> dir;
    std::shared_ptr<PendingUpdate> pending;
    // Shell-held values first, then the JSON keys.
    if (body != nullptr) {
      if (has(entry.needs, Needs::app) && !(app = states.get<App>()))
        return fail(not_managed_text("app", "App", entry.name));
      if (has(entry.needs, Needs::data_dir) && !(dir = states.get<DataDir>()))
        return fail(not_managed_text("dir", "DataDir", entry.name));
      if (has(entry.needs, Needs::pending_update) && !(pending = states.get<PendingUpdate>()))
        return fail(not_managed_text("pending", "PendingUpdate", entry.name));
    }
    static const Json no_object = Json::object();
    if (entry.input == Input::json && !entry.args.empty() && !call.args.is_object())
      return fail(fmt::format("invalid args for command `{}`: expected a JSON object of arguments",
                              entry.name));
    if (entry.input == Input::json && call.duplicate)
      return fail(duplicate_key_text(entry.name, *call.duplicate));
    auto args = read_args(entry.name, entry.args.view(),
                          entry.input == Input::json ? call.args : no_object);
    if (!args) return std::move(args).take_error();
    if (body == nullptr) return fail(not_available_text(entry.name));
    CommandContext ctx{entry, *args, call, *handle_, app, dir, pending};
    try {
      return body(ctx);
    } catch (const PanicException& e) {
      // Logged where it was raised, with its own location.
      return fail(fmt::format("{} failed: {}", entry.name, e.what()));
    } catch (const std::exception& e) {
      // A body that throws is a fault of the back end: record it, and answer the call rather
      // than leave the page waiting.
      log_panic(e.what(), __FILE__, __LINE__);
      return fail(fmt::format("{} failed: {}", entry.name, e.what()));
    } catch (...) {
      log_panic("?", __FILE__, __LINE__);
      return fail(fmt::format("{} failed", entry.name));
    }
  };
  if (entry.text_body == nullptr) {
    Answer value = answer(entry.body);
    if (call.respond) call.respond(std::move(value));
    return;
  }
  TextAnswer text = answer(entry.text_body);
  if (!text) {
    if (call.respond) call.respond(std::move(text).take_error());
  } else if (call.respond_text) {
    call.respond_text(std::move(text).value());
  } else if (call.respond) {
    call.respond(Answer(Json::parse(text->text)));
  }
}

}  // namespace kivo::desktop
