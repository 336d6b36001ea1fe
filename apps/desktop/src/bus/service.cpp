// The bus pass: the snapshot, the queued notices, the request intake with its verbs, the
// answers and waits, the cleanup of turn files and the links-changed event. The pass holds one
// lock at a time and types, reads screens and touches files with none held (but for the turn
// file of a target, deleted under the bus lock just before a message is typed into it).
#include "service.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <set>

#include "answers.hpp"
#include "app/terminals.hpp"
#include "folder_stamp.hpp"
#include "kivo/base/text.hpp"
#include "kivo/base/utf8.hpp"
#include "kivo/core/hooks/config_file.hpp"
#include "kivo/core/tasks/agent_kinds.hpp"
#include "replies.hpp"
#include "request.hpp"
#include "token.hpp"
#include "traffic.hpp"
#include "typing_queue.hpp"

namespace kivo::desktop {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Compared with sent_counts, which settle_send raises once a message is typed.
constexpr std::uint32_t message_limit = 15;

// What a caller does with a send follows from this: a queued one is kept for the next pass, a
// typed one marks the pass as having moved something, and a failed one is dropped, its refusal
// already written.
enum class Settled { queued, typed, failed };

// A send or ask once its message went into the target's terminal: the ask pending on the
// target, counted, logged, then the send answered or the ask waiting; or once the typing
// failed: refused, nothing changed. Nothing while the message is still being typed.
Settled settle_send(App& app, const BusSnapshot& snapshot, const TypingSend& send) {
  auto reply = [&](bool ok, const std::string& text) {
    (void)write_bus_reply(send.location, send.bus_dir_windows, send.request_id, ok, text);
  };
  switch (send.ticket->state()) {
    case TypingTicket::State::queued: return Settled::queued;
    case TypingTicket::State::failed:
      reply(false, "Could not type into @" + send.name + "'s terminal.");
      return Settled::failed;
    case TypingTicket::State::typed: break;
  }
  {
    // The lock ends with this block, so the log and the flow event below run without it.
    std::lock_guard lock(app.bus.mutex);
    BusState& bus = app.bus.value;
    // A plain send leaves a pending ask too. That entry makes the target busy for other requesters
    // and keeps its turn file from sweep_turn_files. It replaces an earlier entry of the same
    // target.
    bus.pending_asks[send.target] = PendingAsk{send.requester, Clock::now(), false};
    bus.sent_counts[send.requester] += 1;
    auto& outcomes = bus.outcomes[send.requester];
    // An outcome left from an earlier message to this target must not stand beside the new ask.
    std::erase_if(outcomes, [&](const AskOutcome& o) { return o.target == send.target; });
  }
  // The snapshot may no longer hold the link when typing took several passes. The message then
  // still counts as sent but is neither logged nor shown as flow.
  if (auto link = find_link(snapshot.links, send.requester, send.target)) {
    append_link_log(app, link->id, "to", send.text);
    emit_link_flow(app, link->id, "to");
  }
  if (!send.ask) {
    reply(true, "Sent to @" + send.name + ". Run `kivo wait` for the answer.");
    return Settled::typed;
  }
  std::lock_guard lock(app.bus.mutex);
  // An ask gets no reply here, only a wait on its single target. Its time runs from the moment the
  // typing was seen to end, so passes spent queued do not shorten it.
  app.bus.value.waits.push_back(
      BusWait{send.requester, send.request_id, {send.target}, Clock::now() + send.wait});
  return Settled::typed;
}

// The sends still being typed at the last pass whose typing has ended; true when one went in.
bool settle_typing_sends(App& app, const BusSnapshot& snapshot) {
  std::vector<TypingSend> sends;
  {
    std::lock_guard lock(app.bus.mutex);
    // The list is taken out whole because settle_send locks the bus itself and must be called with
    // the lock free.
    sends.swap(app.bus.value.typing_sends);
  }
  if (sends.empty()) return false;
  bool typed = false;
  std::vector<TypingSend> still;
  for (TypingSend& send : sends) {
    switch (settle_send(app, snapshot, send)) {
      case Settled::queued: still.push_back(std::move(send)); break;
      case Settled::typed: typed = true; break;
      case Settled::failed: break;
    }
  }
  std::lock_guard lock(app.bus.mutex);
  auto& kept = app.bus.value.typing_sends;
  // Put back at the front, so older sends stay ahead of any that were added meanwhile.
  kept.insert(kept.begin(), std::make_move_iterator(still.begin()),
              std::make_move_iterator(still.end()));
  return typed;
}

// The request intake of one task for one pass. It holds references into service_link_bus and must
// not outlive the loop there. `registration` is a copy made at the start of the pass, so it is
// read without a lock, and changes to it have to be written back to App by take_requests.
struct Intake {
  App& app;
  BusTerminal& terminal;
  const BusSnapshot& snapshot;
  const std::string& task_id;  // T, the asking task
  const BusRegistration& registration;
  bool& typed;  // a message was typed this pass

  void reply(const std::string& request_id, bool ok, std::string_view text) {
    (void)write_bus_reply(registration.location, registration.bus_dir_windows, request_id, ok,
                          text);
  }

  // Returns a copy, since the entry may change or go as soon as the lock is released. Empty when
  // the task has no open terminal.
  std::optional<std::string> terminal_of(const std::string& task) {
    std::lock_guard lock(app.agent_terminals.mutex);
    auto it = app.agent_terminals.value.find(task);
    if (it == app.agent_terminals.value.end()) return std::nullopt;
    return it->second.terminal_id;
  }

  // Copies each map under its own lock, one after the other, and builds the text with none held.
  // The three copies may therefore be from slightly different moments.
  void list(const BusRequest& request, const std::vector<const core::Task*>& linked) {
    if (linked.empty()) {
      reply(request.request_id, true,
            "Linked agents: " + linked_names_text(linked, snapshot) + ".");
      return;
    }
    std::map<std::string, std::string> statuses;
    {
      std::lock_guard lock(app.task_statuses.mutex);
      statuses = app.task_statuses.value;
    }
    std::map<std::string, std::string> requesters;
    {
      std::lock_guard lock(app.bus.mutex);
      for (const auto& [target, ask] : app.bus.value.pending_asks)
        requesters.emplace(target, ask.requester);
    }
    std::map<std::string, AgentTerminal> terminals;
    {
      std::lock_guard lock(app.agent_terminals.mutex);
      terminals = app.agent_terminals.value;
    }
    reply(request.request_id, true,
          list_linked_agents(linked, terminals, requesters, task_id, statuses, snapshot));
  }

  // Runs through the refusals one by one, each with its own reply, and types only when none
  // applied. The turn file is deleted and the terminal touched after the last check, so a refused
  // request changes nothing at the target.
  void send_or_ask(const BusRequest& request, const std::vector<const core::Task*>& linked) {
    // Only the first name counts here; further names are ignored, unlike in wait.
    const std::string name = request.to.empty() ? std::string() : request.to.front();
    const core::Task* target = find_linked_by_handle(linked, snapshot, name);
    if (target == nullptr) {
      reply(request.request_id, false,
            "No linked agent named @" + name + ". Linked: " + linked_names_text(linked, snapshot) +
                ".");
      return;
    }
    // The pause stops send and ask only: list and wait do not look at it.
    if (snapshot.links_paused) {
      reply(request.request_id, false, "The user paused agent links in Kivo. Nothing was sent.");
      return;
    }
    if (request.body.empty()) {
      reply(request.request_id, false, "Empty message: nothing was sent.");
      return;
    }
    bool limit_reached = false;
    {
      std::lock_guard lock(app.bus.mutex);
      auto it = app.bus.value.sent_counts.find(task_id);
      // A count of 14 still lets a message through, which makes it 15; the next one is refused.
      limit_reached = it != app.bus.value.sent_counts.end() && it->second >= message_limit;
    }
    if (limit_reached) {
      // The figure named is the limit, not the count.
      reply(request.request_id, false,
            "Limit reached: " + std::to_string(message_limit) +
                " messages without the user. Check with the user before sending more.");
      return;
    }
    const auto terminal_id = terminal_of(target->id);
    if (!terminal_id) {
      reply(request.request_id, false,
            "@" + name + " is not open in Kivo. Ask the user to open that task.");
      return;
    }
    bool busy = false;
    {
      std::lock_guard lock(app.bus.mutex);
      auto it = app.bus.value.pending_asks.find(target->id);
      // A pending ask of the same requester does not make the target busy, so a task may follow up
      // on its own message before the answer comes.
      busy = it != app.bus.value.pending_asks.end() && it->second.requester != task_id;
      // Another agent's message still being typed into the target counts as its request.
      for (const TypingSend& send : app.bus.value.typing_sends)
        busy = busy || (send.target == target->id && send.requester != task_id);
    }
    if (busy) {
      reply(request.request_id, false,
            "@" + name + " is busy with another agent's request. Try again later.");
      return;
    }
    bool waiting = false;
    {
      std::lock_guard lock(app.task_statuses.mutex);
      auto it = app.task_statuses.value.find(target->id);
      waiting = it != app.task_statuses.value.end() && it->second == "waiting";
    }
    // The screen is read only when the recorded status does not already say "waiting". Typing into
    // a prompt would end in Enter and could answer a question meant for the user.
    if (!waiting) waiting = terminal.shows_waiting_prompt(read_terminal_screen(app, target->id));
    if (waiting) {
      reply(request.request_id, false,
            "@" + name +
                " is waiting for the user (a question or a permission). Nothing was typed into "
                "it; try again later.");
      return;
    }
    const std::string text = terminal.forwarded_message(handle_of(snapshot, task_id), request.body);
    {
      // Deleted just before typing, so that a turn file found later was written after this point
      // and is not left from an earlier turn. A missing file is normal here, hence the ignored
      // error.
      std::lock_guard lock(app.bus.mutex);
      auto it = app.bus.value.registrations.find(target->id);
      if (it != app.bus.value.registrations.end()) {
        if (auto turn = core::host_path(it->second.turn_file)) {
          std::error_code ignored;
          std::filesystem::remove(*turn, ignored);
        }
      }
    }
    // The send carries its own copies of the names, the location and the bus folder because it may
    // stay queued beyond this pass, when the Intake and its registration copy are gone.
    TypingSend send{terminal.type(app, *terminal_id, text),
                    task_id,
                    target->id,
                    name,
                    request.request_id,
                    request.op == "ask",
                    wait_time(request),
                    text,
                    registration.location,
                    registration.bus_dir_windows};
    // Settled at once in case the ticket has already ended. A queued send goes on the list that
    // settle_typing_sends looks through at the start of the next pass.
    switch (settle_send(app, snapshot, send)) {
      case Settled::queued: {
        std::lock_guard lock(app.bus.mutex);
        app.bus.value.typing_sends.push_back(std::move(send));
        break;
      }
      case Settled::typed: typed = true; break;
      case Settled::failed: break;
    }
  }

  // Every name is resolved before anything is stored, so one unknown name refuses the whole wait.
  // On success no reply is written here; the request stays open as a BusWait. Without names it is
  // stored with no targets.
  void wait(const BusRequest& request, const std::vector<const core::Task*>& linked) {
    std::vector<std::string> targets;
    for (const std::string& name : request.to) {
      const core::Task* found = find_linked_by_handle(linked, snapshot, name);
      if (found == nullptr) {
        reply(request.request_id, false,
              "No linked agent named @" + name +
                  ". Linked: " + linked_names_text(linked, snapshot) + ".");
        return;
      }
      targets.push_back(found->id);
    }
    std::lock_guard lock(app.bus.mutex);
    app.bus.value.waits.push_back(BusWait{task_id, request.request_id, std::move(targets),
                                          Clock::now() + wait_time(request)});
  }

  static Clock::duration wait_time(const BusRequest& request) {
    // The wait ends three seconds before the time the request allows: 540 gives 537, 6 gives 3,
    // and 5 or less gives 2. The comparison also keeps the unsigned subtraction from wrapping for
    // values under 3.
    const auto seconds = request.max > 5 ? std::chrono::seconds(request.max - 3) : 2s;
    return std::max<Clock::duration>(seconds, 2s);
  }

  void serve(const BusRequest& request) {
    // Checked before the verb and before the links are looked up, so a refused sender learns no
    // names of linked agents.
    if (!bus_tokens_match(registration.token, request.token)) {
      reply(request.request_id, false, bus_sender_refused_text);
      return;
    }
    const auto linked = linked_tasks(snapshot, task_id);
    if (request.op == "list") {
      list(request, linked);
    } else if (request.op == "send" || request.op == "ask") {
      send_or_ask(request, linked);
    } else if (request.op == "wait") {
      wait(request, linked);
    } else {
      reply(request.request_id, false, "Unknown command. Run `kivo --help`.");
    }
  }

  // Every request file of the task's "out" folder, each deleted once read.
  void take_requests() {
    auto out = bus_host_path(registration.location, registration.bus_dir_windows, "out");
    if (!out) return;
    // The time is read before the lstat, so the moment given to folder_stamp is not later than the
    // state it describes.
    const std::int64_t looked = unix_now_ns();
    struct stat st {};
    if (::lstat(out->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
    const FolderStamp stamp = folder_stamp(st, looked);
    // out_listed is set only after a pass that left nothing behind, so an unchanged folder holds
    // no request still to be taken and need not be listed.
    if (registration.out_listed && folder_unchanged(*registration.out_listed, stamp)) return;
    bool all_taken = true;  // every request file read and removed
    // Names are collected first because the loop below deletes files, and whether a running
    // directory iteration notices that is unspecified.
    std::vector<std::string> names;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(*out, ec), end; !ec && it != end; it.increment(ec))
      names.push_back(base::utf8_lossy(it->path().filename().string()));
    std::set<LeftEntry> left;
    for (const std::string& name : names) {
      // Other names are passed over and stay, such as "x.req.tmp" of a file not yet renamed.
      if (name.size() < 4 || !name.ends_with(".req")) continue;
      const std::string path = *out + "/" + name;
      const std::string id = name.substr(0, name.size() - 4);
      struct stat st {};
      std::optional<LeftEntry> entry;
      // Inode, mode and change time together identify the entry. lstat describes a link itself and
      // not what it points to.
      if (::lstat(path.c_str(), &st) == 0)
        entry = LeftEntry{
            static_cast<std::uint64_t>(st.st_ino), static_cast<std::uint32_t>(st.st_mode),
            static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec};
      // This entry was handled in an earlier pass but could not be deleted. Skipping it keeps one
      // request from being served again each pass. If the file is replaced or changed, its inode
      // or change time differs and it is taken as new.
      if (entry && registration.left_in_out.contains(*entry)) {
        left.insert(*entry);
        continue;
      }
      BusFile file = read_bus_file(path, bus_request_limit);
      if (file.state == BusFile::State::missing) continue;
      // Deleted before it is served, so a message is not typed twice. If the deletion fails the
      // request is still served this once, and `left` remembers the entry for the passes to come.
      if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        all_taken = false;
        if (entry) left.insert(*entry);
      }
      // An id that could name another file gets no reply at all.
      if (!valid_request_id(id)) continue;
      if (file.state == BusFile::State::not_regular) {
        reply(id, false, bus_not_regular_text);
        continue;
      }
      if (file.state == BusFile::State::too_large) {
        reply(id, false, bus_too_large_text);
        continue;
      }
      // A file that could not be read or is not valid UTF-8 is parsed as empty text, so it has no
      // verb or token and still goes through the token check in serve.
      std::string text;
      if (file.state == BusFile::State::ok && base::is_valid_utf8(file.bytes))
        text = std::move(file.bytes);
      serve(parse_bus_request(id, text));
    }
    // A folder listed while an entry stayed behind is listed again each pass, as it was.
    std::optional<FolderStamp> listed;
    // The stamp was taken before the listing, so a file that arrives during the loop changes the
    // folder after it and is not missed.
    if (all_taken && !ec && left.empty()) listed = stamp;
    if (left == registration.left_in_out && listed == registration.out_listed) return;
    // Kept for the next pass, unless the terminal was opened again meanwhile.
    std::lock_guard lock(app.bus.mutex);
    auto it = app.bus.value.registrations.find(task_id);
    if (it != app.bus.value.registrations.end() && it->second.token == registration.token) {
      it->second.left_in_out = std::move(left);
      it->second.out_listed = listed;
    }
  }
};

// Whether every one of `files` is among `swept` (the files of a sweep before, usually the same
// in the same order).
bool swept_already(const std::vector<std::string>& swept, const std::vector<std::string>& files) {
  if (files == swept) return true;
  // std::includes needs both ranges sorted. Swept files a, b, c cover c, a but not a, d; fewer
  // files than before thus need no new sweep.
  std::vector<std::string> a = swept, b = files;
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  return std::includes(a.begin(), a.end(), b.begin(), b.end());
}

// A turn file survives a pass only while somebody awaits its task's answer. A folder's files
// are deleted again only once the folder changed or a task's wait ended; a file whose deletion
// failed is tried again every pass.
void sweep_turn_files(App& app, const std::set<std::string>& open) {
  std::vector<std::pair<std::string, std::string>> turn_files;
  std::set<std::string> awaited;
  {
    std::lock_guard lock(app.bus.mutex);
    for (const auto& [task_id, registration] : app.bus.value.registrations)
      if (open.contains(task_id)) turn_files.emplace_back(task_id, registration.turn_file);
  }
  {
    std::lock_guard lock(app.bus.mutex);
    for (const auto& [target, ask] : app.bus.value.pending_asks) awaited.insert(target);
  }
  std::map<std::string, std::vector<std::string>> by_folder;  // host folder → its turn files
  for (const auto& [task_id, turn_file] : turn_files) {
    // A task with a pending ask keeps its turn file, and since the file is also absent from the
    // record, it counts as not yet swept once the ask has ended.
    if (awaited.contains(task_id)) continue;
    auto turn = core::host_path(turn_file);
    if (!turn) continue;
    const auto slash = turn->rfind('/');
    by_folder[slash == std::string::npos ? "." : turn->substr(0, slash)].push_back(
        std::move(*turn));
  }

  // Only the pass reads and writes the record of what it swept.
  std::map<std::string, SweptTurns> swept;
  {
    std::lock_guard lock(app.bus.mutex);
    swept.swap(app.bus.value.swept_turns);
  }
  std::map<std::string, SweptTurns> now;
  for (auto& [folder, files] : by_folder) {
    // No folder, no file in it.
    const auto stamp = stamp_folder(folder.c_str());
    if (!stamp) continue;
    auto before = swept.find(folder);
    if (before != swept.end() && folder_unchanged(before->second.folder, *stamp) &&
        swept_already(before->second.files, files)) {
      now.insert(std::move(*before));
      continue;
    }
    // The stamp dates from before the deletions. A pass that deletes a file thus changes the
    // folder, the next pass sweeps once more and finds ENOENT, which counts as done, and from then
    // on the folder is skipped. A file that fails otherwise is not recorded, so swept_already
    // stays false.
    SweptTurns done{*stamp, {}};
    for (std::string& file : files)
      if (::unlink(file.c_str()) == 0 || errno == ENOENT) done.files.push_back(std::move(file));
    now.emplace(folder, std::move(done));
  }
  std::lock_guard lock(app.bus.mutex);
  // Replaces the whole record, so folders that vanished or have no file to sweep any more are
  // forgotten.
  app.bus.value.swept_turns = std::move(now);
}

}  // namespace

std::string list_linked_agents(const std::vector<const core::Task*>& linked,
                               const std::map<std::string, AgentTerminal>& terminals,
                               const std::map<std::string, std::string>& requester_by_target,
                               std::string_view asking_task,
                               const std::map<std::string, std::string>& statuses,
                               const BusSnapshot& snapshot) {
  std::string lines;
  for (const core::Task* task : linked) {
    std::string state;
    // The first case that fits wins: a closed task is "not open" even if it has a stored status,
    // and the asker's own request hides the status. Requests of other agents are not shown.
    if (!terminals.contains(task->id)) {
      state = "not open";
    } else if (auto it = requester_by_target.find(task->id);
               it != requester_by_target.end() && it->second == asking_task) {
      state = "working on your request";
    } else if (auto status = statuses.find(task->id); status != statuses.end()) {
      state = status->second;
    } else {
      state = "idle";
    }
    if (!lines.empty()) lines += '\n';
    lines += "@" + handle_of(snapshot, task->id) + " (" +
             std::string(core::agent_label(task->agent)) + "): " + state;
  }
  return lines;
}

// One snapshot serves the whole pass, so all requests in it see the same links and handles.
// Registrations are copied, and only those of tasks with an open terminal, so that requests can be
// served without holding a lock.
void service_link_bus(App& app, BusTerminal& terminal) {
  const BusSnapshot snapshot = take_bus_snapshot(app);
  terminal.deliver_queued_notices(app);

  std::set<std::string> open;
  {
    std::lock_guard lock(app.agent_terminals.mutex);
    for (const auto& [task_id, entry] : app.agent_terminals.value) open.insert(task_id);
  }
  std::vector<std::pair<std::string, BusRegistration>> registrations;
  {
    std::lock_guard lock(app.bus.mutex);
    for (const auto& [task_id, registration] : app.bus.value.registrations)
      if (open.contains(task_id)) registrations.emplace_back(task_id, registration);
  }

  // Earlier sends are settled before new requests are taken, so their pending asks and counts are
  // in place when send_or_ask checks them.
  bool moved = settle_typing_sends(app, snapshot);
  for (const auto& [task_id, registration] : registrations) {
    Intake intake{app, terminal, snapshot, task_id, registration, moved};
    intake.take_requests();
  }

  detect_answers(app, snapshot, terminal);
  if (resolve_waits(app, snapshot)) moved = true;

  // Comes last because it goes by the pending asks as the steps before have left them.
  sweep_turn_files(app, open);

  // One event for the whole pass, however many messages or waits moved.
  if (moved) emit_bus_links_changed(app);
}

}  // namespace kivo::desktop
