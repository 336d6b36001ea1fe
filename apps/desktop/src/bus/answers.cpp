// Answer detection and wait resolution, step four of the bus pass; each change re-reads its
// entry under the bus lock, so an ask or a registration removed meanwhile is skipped.
#include "answers.hpp"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>

#include "app/terminals.hpp"
#include "kivo/base/text.hpp"
#include "kivo/base/utf8.hpp"
#include "kivo/core/board/unix_now.hpp"
#include "kivo/core/hooks/config_file.hpp"
#include "replies.hpp"
#include "request.hpp"
#include "texts.hpp"
#include "traffic.hpp"

namespace kivo::desktop {

namespace {

using Clock = std::chrono::steady_clock;

struct AskCopy {
  std::string target;
  std::string requester;
  Clock::time_point typed_at;
};

bool has_agent_terminal(App& app, const std::string& task_id) {
  std::lock_guard lock(app.agent_terminals.mutex);
  return app.agent_terminals.value.contains(task_id);
}

std::optional<BusRegistration> registration_of(App& app, const std::string& task_id) {
  std::lock_guard lock(app.bus.mutex);
  auto it = app.bus.value.registrations.find(task_id);
  if (it == app.bus.value.registrations.end()) return std::nullopt;
  return it->second;
}

bool uses_turn_file(const core::Task& task, const BusRegistration& registration) {
  return task.agent == core::Agent::claude ||
         (task.agent == core::Agent::codex &&
          registration.location.kind != core::LocationKind::windows);
}

// The answer of the turn file, or none while it has not been written (or cannot be read).
std::optional<std::string> read_turn_answer(const BusRegistration& registration,
                                            core::Agent agent) {
  auto path = core::host_path(registration.turn_file);
  if (!path) return std::nullopt;
  BusFile file = read_bus_file(*path, bus_turn_file_limit);
  switch (file.state) {
    case BusFile::State::ok:
      if (!base::is_valid_utf8(file.bytes)) return std::nullopt;
      ::unlink(path->c_str());
      return turn_file_answer(file.bytes, agent);
    case BusFile::State::too_large:
      // Finished, but the answer is too large to take.
      ::unlink(path->c_str());
      return std::string();
    case BusFile::State::not_regular:
      // The hooks write a file; anything else under the name (a link) is nobody's answer.
      ::unlink(path->c_str());
      return std::nullopt;
    default: return std::nullopt;
  }
}

// The screen answer once the target printed after the message and has been silent since.
std::optional<std::string> read_screen_answer(App& app, BusTerminal& terminal, const AskCopy& ask,
                                              Clock::time_point now) {
  {
    std::lock_guard lock(app.activity.mutex);
    auto it = app.activity.value.find(ask.target);
    if (it == app.activity.value.end()) return std::nullopt;
    const auto last_output = it->second.last_output;
    if (last_output <= ask.typed_at + screen_answer_after) return std::nullopt;
    if (std::chrono::duration_cast<std::chrono::seconds>(now - last_output) < screen_answer_silence)
      return std::nullopt;
  }
  const std::string screen = read_terminal_screen(app, ask.target);
  if (terminal.shows_waiting_prompt(screen)) return std::nullopt;
  return screen_answer(screen);
}

void take_outcome(App& app, const AskCopy& ask, AskOutcome outcome) {
  std::lock_guard lock(app.bus.mutex);
  BusState& bus = app.bus.value;
  if (bus.pending_asks.erase(ask.target) == 0) return;
  bus.outcomes[ask.requester].push_back(std::move(outcome));
}

void check_waiting(App& app, BusTerminal& terminal, const AskCopy& ask) {
  bool waiting = false;
  {
    std::lock_guard lock(app.task_statuses.mutex);
    auto it = app.task_statuses.value.find(ask.target);
    waiting = it != app.task_statuses.value.end() && it->second == "waiting";
  }
  if (!waiting) waiting = terminal.shows_waiting_prompt(read_terminal_screen(app, ask.target));
  std::lock_guard lock(app.bus.mutex);
  BusState& bus = app.bus.value;
  auto it = bus.pending_asks.find(ask.target);
  if (it == bus.pending_asks.end()) return;
  if (!waiting) {
    it->second.told_waiting = false;
    return;
  }
  if (it->second.told_waiting) return;
  it->second.told_waiting = true;
  AskOutcome news;
  news.kind = AskOutcome::Kind::waiting_for_user;
  news.target = ask.target;
  bus.outcomes[ask.requester].push_back(std::move(news));
}

std::string elapsed_text(Clock::duration elapsed) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(elapsed).count();
  return format_elapsed(seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds));
}

// One outcome as the waiter reads it; a cut answer is written whole into the waiter's folder.
std::string reply_piece(const AskOutcome& outcome, const BusRegistration& waiter,
                        const BusSnapshot& snapshot) {
  const std::string handle = handle_of(snapshot, outcome.target);
  switch (outcome.kind) {
    case AskOutcome::Kind::waiting_for_user:
      return "@" + handle +
             " is waiting for the user (a question or a permission in its terminal); it goes on "
             "once the user answers.";
    case AskOutcome::Kind::terminal_closed:
      return "@" + handle + "'s terminal was closed before it answered.";
    case AskOutcome::Kind::answer: break;
  }
  const HeadText shown = head_chars(outcome.answer, answer_chars);
  std::string piece;
  if (outcome.exact) {
    piece = "@" + handle + " finished (" + elapsed_text(outcome.elapsed) + "):\n" +
            (shown.text.empty() ? std::string("(no text)") : shown.text);
  } else {
    piece = "@" + handle + " stopped (" + elapsed_text(outcome.elapsed) +
            "); approximate, read from its screen:\n" + shown.text;
  }
  if (shown.cut) {
    const std::string name = "answer-" + handle + "-" + std::to_string(core::unix_now()) + ".md";
    auto folder = core::host_path(waiter.bus_dir_windows);
    if (folder && make_private_folder(*folder) && write_bus_file(*folder, name, outcome.answer)) {
      const char* separator = waiter.location.kind == core::LocationKind::windows ? "\\" : "/";
      piece += "\n[cut here; full answer in " + waiter.bus_dir + separator + name + "]";
    }
  }
  return piece;
}

bool targets_hold(const std::vector<std::string>& targets, const std::string& target) {
  return targets.empty() || std::find(targets.begin(), targets.end(), target) != targets.end();
}

}  // namespace

std::string turn_file_answer(std::string_view text, core::Agent agent) {
  while (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  const core::Json json = core::Json::parse(text, nullptr, false);
  if (!json.is_object()) return {};
  std::vector<const char*> keys;
  if (agent == core::Agent::codex) keys = {"last-assistant-message", "last_assistant_message"};
  if (agent == core::Agent::claude) keys = {"last_assistant_message"};
  for (const char* key : keys) {
    auto it = json.find(key);
    if (it != json.end() && it->is_string()) return it->get<std::string>();
  }
  return {};
}

std::string screen_answer(std::string_view screen) {
  std::vector<std::string> rows;
  while (true) {
    const std::size_t end = screen.find('\n');
    rows.push_back(base::trim_end_text(screen.substr(0, end)));
    if (end == std::string_view::npos) break;
    screen.remove_prefix(end + 1);
  }
  while (!rows.empty() && rows.back().empty()) rows.pop_back();
  const std::size_t first = rows.size() > screen_answer_rows ? rows.size() - screen_answer_rows : 0;
  std::string text;
  for (std::size_t i = first; i < rows.size(); ++i) {
    if (i > first) text += '\n';
    text += rows[i];
  }
  return text;
}

void detect_answers(App& app, const BusSnapshot& snapshot, BusTerminal& terminal) {
  std::vector<AskCopy> asks;
  {
    std::lock_guard lock(app.bus.mutex);
    for (const auto& [target, ask] : app.bus.value.pending_asks)
      asks.push_back({target, ask.requester, ask.typed_at});
  }
  for (const AskCopy& ask : asks) {
    const core::Task* task = find_snapshot_task(snapshot, ask.target);
    if (task == nullptr) {
      std::lock_guard lock(app.bus.mutex);
      app.bus.value.pending_asks.erase(ask.target);
      continue;
    }
    const auto registration = registration_of(app, ask.target);
    if (!has_agent_terminal(app, ask.target)) {
      AskOutcome closed;
      closed.kind = AskOutcome::Kind::terminal_closed;
      closed.target = ask.target;
      take_outcome(app, ask, std::move(closed));
      continue;
    }
    const Clock::time_point now = Clock::now();
    std::optional<std::string> answer;
    bool exact = false;
    if (registration && uses_turn_file(*task, *registration)) {
      answer = read_turn_answer(*registration, task->agent);
      exact = true;
    } else {
      answer = read_screen_answer(app, terminal, ask, now);
    }
    if (answer) {
      AskOutcome outcome;
      outcome.kind = AskOutcome::Kind::answer;
      outcome.target = ask.target;
      outcome.answer = std::move(*answer);
      outcome.elapsed = now - ask.typed_at;
      outcome.exact = exact;
      take_outcome(app, ask, std::move(outcome));
      continue;
    }
    check_waiting(app, terminal, ask);
  }
}

bool resolve_waits(App& app, const BusSnapshot& snapshot) {
  std::vector<BusWait> waits;
  {
    std::lock_guard lock(app.bus.mutex);
    waits.swap(app.bus.value.waits);
  }
  bool delivered = false;
  std::vector<BusWait> kept;
  for (BusWait& wait : waits) {
    const auto waiter = registration_of(app, wait.waiter);
    if (!waiter) continue;  // the waiter is gone: nobody reads a reply
    std::vector<AskOutcome> matching;
    {
      std::lock_guard lock(app.bus.mutex);
      auto& outcomes = app.bus.value.outcomes[wait.waiter];
      std::vector<AskOutcome> rest;
      for (auto& outcome : outcomes)
        (targets_hold(wait.targets, outcome.target) ? matching : rest)
            .push_back(std::move(outcome));
      outcomes = std::move(rest);
    }
    auto reply = [&](std::string_view text) {
      (void)write_bus_reply(waiter->location, waiter->bus_dir_windows, wait.request_id, true, text);
    };
    if (!matching.empty()) {
      std::string text;
      for (const AskOutcome& outcome : matching) {
        const std::string piece = reply_piece(outcome, *waiter, snapshot);
        if (!text.empty()) text += "\n\n";
        text += piece;
        if (auto link = find_link(snapshot.links, wait.waiter, outcome.target)) {
          append_link_log(app, link->id, "from", piece);
          emit_link_flow(app, link->id, "from");
        }
      }
      reply(text);
      delivered = true;
      continue;
    }
    std::vector<std::pair<std::string, Clock::time_point>> pending;
    {
      std::lock_guard lock(app.bus.mutex);
      for (const auto& [target, ask] : app.bus.value.pending_asks)
        if (ask.requester == wait.waiter && targets_hold(wait.targets, target))
          pending.emplace_back(target, ask.typed_at);
    }
    if (pending.empty()) {
      if (wait.targets.empty()) {
        reply("Nothing pending: no linked agent is working on a request from you.");
      } else {
        std::string names;
        for (const auto& target : wait.targets) {
          if (!names.empty()) names += ", ";
          names += "@" + handle_of(snapshot, target);
        }
        reply("Nothing pending: " + names + " is not working on a request from you.");
      }
      continue;
    }
    const Clock::time_point now = Clock::now();
    if (now >= wait.deadline) {
      std::string names;
      for (const auto& [target, typed_at] : pending) {
        if (!names.empty()) names += ", ";
        names += "@" + handle_of(snapshot, target) + " (" + elapsed_text(now - typed_at) + ")";
      }
      reply("Still working: " + names + ". Run `kivo wait` again to keep waiting.");
      continue;
    }
    kept.push_back(std::move(wait));
  }
  std::lock_guard lock(app.bus.mutex);
  auto& later = app.bus.value.waits;
  later.insert(later.end(), std::make_move_iterator(kept.begin()),
               std::make_move_iterator(kept.end()));
  return delivered;
}

}  // namespace kivo::desktop
