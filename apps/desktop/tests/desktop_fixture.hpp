// Test fixtures of the desktop commands: a recording application handle, a runner that runs
// tasks at once, and an App in a temporary data folder with a call helper.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/app.hpp"
#include "commands/dispatcher.hpp"
#include "commands/topics.hpp"
#include "kivo_test/temp_dir.hpp"

namespace kivo::desktop::test {

class RecordingHandle : public AppHandle {
 public:
  void emit(std::string_view event, const core::Json& payload) override {
    std::lock_guard lock(mutex);
    events.emplace_back(std::string(event), payload);
  }
  StateRegistry& states() override { return registry; }
  std::optional<bool> main_window_focused() override {
    std::lock_guard lock(mutex);
    return focused;
  }

  std::mutex mutex;
  std::optional<bool> focused;  // none: no window
  std::vector<std::pair<std::string, core::Json>> events;
  StateRegistry registry;
};

// Runs every task and blocking job on the calling thread.
class InlineRunner : public TaskRunner {
 public:
  void spawn(std::function<void()> task) override { task(); }
  void spawn_blocking(std::function<void()> work) override { work(); }
};

class DesktopFixture {
 public:
  explicit DesktopFixture(core::AppState state = {})
      : dir_("desktop"),
        handle_(std::make_shared<RecordingHandle>()),
        dispatcher_(handle_, runner_) {
    app_ = std::make_shared<App>(core::StateFile(dir_ / "state.json"), std::move(state), handle_);
    handle_->registry.manage(app_);
    handle_->registry.manage(std::make_shared<DataDir>(DataDir{dir_.path()}));
    handle_->registry.manage(std::make_shared<PendingUpdate>());
  }

  // Calls a command and answers what it answered (or "unknown" when the table has no such name).
  // `channels` gives the streams the page opened for the call.
  Answer call(const std::string& name, Json args = Json::object(),
              std::function<std::shared_ptr<Channel>(std::uint64_t)> channels = {}) {
    Call c;
    c.name = name;
    c.args = std::move(args);
    c.channel = std::move(channels);
    return answer_of(c);
  }

  // Calls a raw-body command as the bridge hands it over: the bytes and the request headers
  // (lower-case names); `raw` false stands for a page that sent a JSON body instead.
  Answer call_raw(const std::string& name, std::string body,
                  std::map<std::string, std::string> headers = {}, bool raw = true) {
    Call c;
    c.name = name;
    c.raw = raw;
    if (raw) c.body = std::move(body);
    c.headers = std::move(headers);
    return answer_of(c);
  }

  // Calls a command that answers written JSON text, and answers that text as the bridge sends
  // it (or the error text).
  Result<std::string> call_text(const std::string& name, Json args = Json::object()) {
    Result<std::string> out = fail("no answer");
    int answers = 0;
    Call c;
    c.name = name;
    c.args = std::move(args);
    c.respond = [&](Answer a) {
      out = a ? Result<std::string>(fail("answered a value, not text"))
              : Result<std::string>(std::move(a).take_error());
      ++answers;
    };
    c.respond_text = [&](JsonAnswerText t) {
      out = std::move(t.text);
      ++answers;
    };
    if (!dispatcher_.invoke(c)) return fail("unknown");
    if (answers != 1) return fail("answered " + std::to_string(answers) + " times");
    return out;
  }

  // Stopped here, on the test's thread, as the exit event does: the status watcher holds the
  // handle (which owns App) during a pass, and App must never end on one of its own threads.
  ~DesktopFixture() {
    if (app_) app_->stop();
  }

  App& app() { return *app_; }
  InlineRunner& runner() { return runner_; }
  RecordingHandle& handle() { return *handle_; }
  const std::shared_ptr<App>& app_ptr() const { return app_; }
  std::shared_ptr<RecordingHandle> handle_ptr() const { return handle_; }
  const std::filesystem::path& dir() const { return dir_.path(); }
  std::filesystem::path state_path() const { return dir_ / "state.json"; }

 private:
  Answer answer_of(Call& c) {
    Answer out = fail("no answer");
    int answers = 0;
    c.respond = [&](Answer a) {
      out = std::move(a);
      ++answers;
    };
    if (!dispatcher_.invoke(c)) return fail("unknown");
    if (answers != 1) return fail("answered " + std::to_string(answers) + " times");
    return out;
  }

  kivo::test::TempDir dir_;
  InlineRunner runner_;
  std::shared_ptr<RecordingHandle> handle_;
  Dispatcher dispatcher_;
  std::shared_ptr<App> app_;
};

}  // namespace kivo::desktop::test
