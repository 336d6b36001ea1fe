// The git helper client: starting and restarting each distribution's helper, sending requests,
// the reader and error-output threads, and the waits of the callers.
#include "kivo/core/helper/client.hpp"

#include <pthread.h>

#include <thread>

#include "kivo/base/closing.hpp"
#include "kivo/base/durations.hpp"
#include "kivo/base/text.hpp"
#include "kivo/core/exec/runner.hpp"
#include "kivo/core/helper/install.hpp"

namespace kivo::core {

namespace {

using Clock = std::chrono::steady_clock;
using helper::HelperMessage;

constexpr std::uint64_t give_up_after = 4;
constexpr std::size_t tail_keep = 2048;
constexpr auto end_text_look = std::chrono::milliseconds(10);
constexpr int end_text_looks = 300;
// After the helper's exit, how long its error output may take to reach the tail.
constexpr auto tail_settle = std::chrono::milliseconds(500);

ClientFailure closing_failure() { return ClientFailure{std::string(base::closing_text)}; }

// The binding of the git layer's registry: the binding object that holds it, or none.
std::mutex bound_lock;
std::shared_ptr<HelperRegistry>* bound_owner = nullptr;

void complete_pending(ReplySlot& slot, std::shared_ptr<const HelperMessage> reply) {
  {
    std::lock_guard lock(slot.lock);
    slot.reply = std::move(reply);
    slot.done = true;
  }
  slot.cv.notify_all();
}

void signal_hello(RunningHelper& h, RunningHelper::Hello value) {
  {
    std::lock_guard lock(h.hello_lock);
    if (h.hello == RunningHelper::Hello::waiting) h.hello = value;
  }
  h.hello_cv.notify_all();
}

struct TailEnd {
  std::mutex lock;
  std::condition_variable cv;
  bool done = false;
};

void helper_stderr_tail(std::shared_ptr<RunningHelper> h, std::shared_ptr<TailEnd> end,
                        UniqueFd err) {
  char buf[1024];
  for (;;) {
    ssize_t got = ::read(err.get(), buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    std::lock_guard lock(h->tail_lock);
    h->tail.append(buf, static_cast<std::size_t>(got));
    if (h->tail.size() > tail_keep) h->tail.erase(0, h->tail.size() - tail_keep);
  }
  {
    std::lock_guard lock(end->lock);
    end->done = true;
  }
  end->cv.notify_all();
}

void helper_reader_thread(std::shared_ptr<RunningHelper> h, std::shared_ptr<TailEnd> tail_end,
                          UniqueFd out, std::chrono::milliseconds exit_grace) {
  pthread_setname_np(pthread_self(), "git-helper");
  helper::BufferedInput in(helper::BufferedInput::fd_reader(out.get()));
  std::string earlier;
  bool talking = false;
  auto handshake = helper::read_handshake(in);
  if (!handshake.hello) {
    earlier = base::trim_text(decode_process_output(handshake.plain));
  } else if (handshake.hello->protocol != helper::protocol_number) {
    earlier = "outra versão do ajudante respondeu";
  } else {
    talking = true;
    signal_hello(*h, RunningHelper::Hello::received);
  }

  while (talking) {
    auto frame = helper::read_frame(in);
    if (!frame) {
      earlier = frame.error();
      break;
    }
    if (!*frame) break;
    auto message = helper::parse_helper_message(**frame);
    if (!message) {
      earlier = message.error();
      break;
    }
    std::uint64_t id;
    if (const auto* ok = std::get_if<helper::HelperOk>(&*message)) {
      id = ok->id;
    } else if (const auto* f = std::get_if<helper::HelperFail>(&*message)) {
      id = f->id;
    } else {
      continue;  // a later hello changes nothing
    }
    std::shared_ptr<ReplySlot> slot;
    {
      std::lock_guard lock(h->inner_lock);
      auto it = h->inner.pending.find(id);
      if (it != h->inner.pending.end()) {
        slot = it->second.slot;
        h->inner.in_flight.erase(it->second.request);
        h->inner.pending.erase(it);
      }
    }
    if (slot) complete_pending(*slot, std::make_shared<const HelperMessage>(std::move(*message)));
  }

  // The end: close its input, let it exit (or kill it), and word why it ended.
  {
    std::lock_guard lock(h->stdin_lock);
    h->stdin_fd.reset();
  }
  std::string code = "?";
  auto first_look = Clock::now();
  bool killed = false;
  for (;;) {
    {
      std::lock_guard lock(h->child_lock);
      auto r = h->child.try_wait();
      if (!r) break;
      if (*r) {
        code = std::to_string(**r);
        break;
      }
      if (!killed && Clock::now() - first_look > exit_grace) {
        h->child.kill();
        killed = true;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  {
    std::unique_lock lock(tail_end->lock);
    tail_end->cv.wait_for(lock, tail_settle, [&] { return tail_end->done; });
  }
  std::string tail;
  {
    std::lock_guard lock(h->tail_lock);
    tail = base::trim_text(decode_process_output(h->tail));
  }
  std::string end_text = !tail.empty() ? tail
                         : !earlier.empty()
                             ? earlier
                             : std::string(helper::helper_name) + " terminou com código " + code;
  std::map<std::uint64_t, PendingRequest> taken;
  {
    std::lock_guard lock(h->inner_lock);
    h->inner.end_text = end_text;
    h->inner.in_flight.clear();
    taken.swap(h->inner.pending);
  }
  for (auto& [id, p] : taken) complete_pending(*p.slot, nullptr);
  signal_hello(*h, RunningHelper::Hello::ended);
}

// One start: the spawner's command, the process, its two threads, and the hello.
Result<std::shared_ptr<RunningHelper>> start_helper(DistroHelper& dh) {
  auto command = dh.spawner();
  if (!command) return std::move(command).take_error();
  command->stdin_mode = StdinMode::pipe;
  command->stdout_mode = OutputMode::pipe;
  command->stderr_mode = OutputMode::pipe;
  // Its own group, so that a kill reaches wsl.exe and everything it started. The registry's stop
  // ends it at exit, after it had its grace to end its own gits (their groups are not its own).
  command->group = ProcessGroup::own;
  command->life = ChildLife::ended_by_owner;
  auto child = start_process(*command);
  if (!child) return std::move(child).take_error();

  auto h = std::make_shared<RunningHelper>();
  h->started = Clock::now();
  h->stdin_fd = std::move(child->stdin_pipe());
  UniqueFd out = std::move(child->stdout_pipe());
  UniqueFd err = std::move(child->stderr_pipe());
  h->child = std::move(*child);
  auto tail_end = std::make_shared<TailEnd>();
  {
    // Registered with the DistroHelper before the threads start, so that stop() either sees
    // this helper and its threads or this start sees the stop.
    std::lock_guard registered(dh.threads_lock);
    if (dh.stopped()) {
      h->child.kill_group();
      (void)h->child.wait();
      return fail(std::string(base::closing_text));
    }
    try {
      dh.threads.emplace_back(helper_stderr_tail, h, tail_end, std::move(err));
    } catch (const std::system_error&) {
      // Without its error-output thread the helper still works; its end text says less.
      std::lock_guard lock(tail_end->lock);
      tail_end->done = true;
    }
    try {
      dh.threads.emplace_back(helper_reader_thread, h, tail_end, std::move(out),
                              dh.times.exit_grace);
    } catch (const std::system_error& e) {
      // No reader will reap it: end it here.
      std::lock_guard lock(h->child_lock);
      h->child.kill_group();
      (void)h->child.wait();
      return fail(e.what());
    }
    dh.starting = h;
  }
  auto started = [&dh] {
    std::lock_guard registered(dh.threads_lock);
    dh.starting.reset();
  };

  RunningHelper::Hello hello;
  {
    std::unique_lock lock(h->hello_lock);
    h->hello_cv.wait_for(lock, dh.times.hello_wait,
                         [&] { return h->hello != RunningHelper::Hello::waiting; });
    hello = h->hello;
  }
  started();
  if (hello == RunningHelper::Hello::received) return h;
  if (hello == RunningHelper::Hello::waiting) {
    stop_helper(*h);
    return fail("o WSL não respondeu a tempo");
  }
  for (int i = 0; i < end_text_looks; ++i) {
    {
      std::lock_guard lock(h->inner_lock);
      if (h->inner.end_text) return fail(*h->inner.end_text);
    }
    std::this_thread::sleep_for(end_text_look);
  }
  return fail("o ajudante não iniciou");
}

std::chrono::milliseconds pause_for(const DistroHelper& dh) {
  switch (dh.attempts) {
    case 1: return dh.times.pause_1;
    case 2: return dh.times.pause_2;
    case 3: return dh.times.pause_3;
    default: return std::chrono::milliseconds(0);
  }
}

HelperReply reply_of(const HelperMessage& message) {
  if (const auto* ok = std::get_if<helper::HelperOk>(&message)) return ReplyOk{ok->fields};
  const auto& f = std::get<helper::HelperFail>(message);
  return ReplyFail{f.kind, f.message};
}

}  // namespace

void CancelToken::cancel() {
  cancelled_.store(true, std::memory_order_release);
  std::vector<std::shared_ptr<ReplySlot>> live;
  {
    std::lock_guard lock(lock_);
    for (auto& w : slots_)
      if (auto s = w.lock()) live.push_back(std::move(s));
  }
  for (auto& s : live) {
    { std::lock_guard lock(s->lock); }
    s->cv.notify_all();
  }
}

void CancelToken::watch(const std::shared_ptr<ReplySlot>& slot) {
  std::lock_guard lock(lock_);
  std::erase_if(slots_, [](const std::weak_ptr<ReplySlot>& w) { return w.expired(); });
  slots_.push_back(slot);
}

void RunningHelper::write_message(const helper::KivoMessage& message) {
  std::lock_guard lock(stdin_lock);
  if (stdin_fd) (void)helper::encode_helper_request(stdin_fd.get(), message);
}

DistroHelper::DistroHelper(HelperSpawner s) : spawner(std::move(s)) {
  const auto& d = durations();
  times = Times{d.helper_pause_1,       d.helper_pause_2,    d.helper_pause_3,
                d.helper_request_limit, d.helper_reply_wait, d.helper_reply_recheck,
                d.helper_hello_wait,    d.helper_forget_age, d.helper_exit_grace};
}

std::string given_up_text(const std::string& last_error) {
  return "a leitura do git no WSL parou depois de " + std::to_string(give_up_after) +
         " tentativas. Feche e abra a Kivo para tentar de novo. (" + last_error + ")";
}

std::shared_ptr<DistroHelper> make_distro_helper(HelperSpawner spawner) {
  return std::make_shared<DistroHelper>(std::move(spawner));
}

std::shared_ptr<DistroHelper> distro_helper(const std::string& distro) {
  std::shared_ptr<HelperRegistry> registry;
  {
    std::lock_guard lock(bound_lock);
    if (bound_owner) registry = *bound_owner;
  }
  if (registry) return registry->helper(distro);
  auto none = make_distro_helper([]() -> Result<Command> { return fail("no helper registry"); });
  none->stop();
  return none;
}

CallHandle helper_call(DistroHelper& dh, const HelperRequest& request, CancelToken& token) {
  for (;;) {
    std::shared_ptr<RunningHelper> h;
    {
      std::unique_lock lock(dh.lock);
      if (dh.stopped()) return CallHandle{closing_failure(), {}, {}, 0};
      if (dh.running) {
        std::optional<std::string> end;
        {
          std::lock_guard inner(dh.running->inner_lock);
          end = dh.running->inner.end_text;
        }
        if (end) {
          if (Clock::now() - dh.running->started >= dh.times.forget_age) dh.attempts = 0;
          dh.running.reset();
          ++dh.attempts;
          dh.last_error = *end;
        }
      }
      while (!dh.running) {
        if (dh.stopped()) return CallHandle{closing_failure(), {}, {}, 0};
        if (dh.attempts >= give_up_after) dh.given_up = true;
        if (dh.given_up) return CallHandle{ClientFailure{given_up_text(dh.last_error)}, {}, {}, 0};
        auto pause = pause_for(dh);
        if (pause.count() > 0 && dh.wake.wait_for(lock, pause, [&] { return dh.stopped(); }))
          return CallHandle{closing_failure(), {}, {}, 0};
        auto started = start_helper(dh);
        if (started) {
          dh.running = std::move(*started);
        } else {
          ++dh.attempts;
          dh.last_error = started.error();
        }
      }
      h = dh.running;
    }

    if (token.cancelled()) return CallHandle{ReplyFail{HelperFailKind::cancelled, ""}, {}, {}, 0};

    std::shared_ptr<ReplySlot> slot;
    std::uint64_t id = 0;
    bool send = false;
    {
      std::lock_guard lock(h->inner_lock);
      if (h->inner.end_text) continue;  // it ended meanwhile: start again
      auto f = h->inner.in_flight.find(request);
      auto p =
          f == h->inner.in_flight.end() ? h->inner.pending.end() : h->inner.pending.find(f->second);
      if (p != h->inner.pending.end()) {
        ++p->second.waiters;
        slot = p->second.slot;
        id = p->first;
      } else {
        id = h->next_id.fetch_add(1);
        slot = std::make_shared<ReplySlot>();
        h->inner.pending.emplace(id, PendingRequest{request, slot, 1});
        h->inner.in_flight[request] = id;
        send = true;
      }
    }
    if (send)
      h->write_message(helper::HelperDo{
          id, static_cast<std::uint64_t>(dh.times.request_limit.count()), request});
    token.watch(slot);
    return CallHandle{std::nullopt, h, slot, id};
  }
}

HelperReply await_helper_reply(DistroHelper& dh, const HelperRequest& request, CallHandle handle,
                               CancelToken& token) {
  for (;;) {
    if (handle.finished) return *handle.finished;
    auto deadline = Clock::now() + dh.times.reply_wait;
    bool killed = false;
    bool done;
    std::shared_ptr<const HelperMessage> reply;
    {
      std::unique_lock lock(handle.slot->lock);
      while (!handle.slot->done && !token.cancelled()) {
        if (!killed) {
          handle.slot->cv.wait_until(lock, deadline);
          if (!handle.slot->done && !token.cancelled() && Clock::now() >= deadline) {
            lock.unlock();
            stop_helper(*handle.helper);
            lock.lock();
            killed = true;
          }
        } else {
          handle.slot->cv.wait_for(lock, dh.times.reply_recheck);
        }
      }
      done = handle.slot->done;
      reply = handle.slot->reply;
    }
    release_waiter(handle);
    if (!done) return ReplyFail{HelperFailKind::cancelled, ""};
    if (reply) return reply_of(*reply);
    handle = helper_call(dh, request, token);
  }
}

std::vector<HelperReply> send_helper_batch(DistroHelper& dh,
                                           const std::vector<HelperRequest>& requests,
                                           CancelToken& token) {
  std::vector<CallHandle> handles;
  handles.reserve(requests.size());
  for (const auto& r : requests) handles.push_back(helper_call(dh, r, token));
  std::vector<HelperReply> replies;
  replies.reserve(requests.size());
  for (std::size_t i = 0; i < requests.size(); ++i)
    replies.push_back(await_helper_reply(dh, requests[i], std::move(handles[i]), token));
  return replies;
}

void release_waiter(const CallHandle& handle) {
  if (!handle.helper) return;
  bool last = false;
  {
    std::lock_guard lock(handle.helper->inner_lock);
    auto it = handle.helper->inner.pending.find(handle.id);
    if (it != handle.helper->inner.pending.end() && --it->second.waiters == 0) {
      handle.helper->inner.in_flight.erase(it->second.request);
      handle.helper->inner.pending.erase(it);
      last = true;
    }
  }
  if (last) handle.helper->write_message(helper::HelperCancel{handle.id});
}

void stop_helper(RunningHelper& helper) {
  std::lock_guard lock(helper.child_lock);
  auto r = helper.child.try_wait();
  if (r && !*r) helper.child.kill_group();
}

namespace {

// Completes every request waiting on the helper empty, at once: its callers ask again and find
// the DistroHelper stopped.
void abandon_pending(RunningHelper& h) {
  std::map<std::uint64_t, PendingRequest> taken;
  {
    std::lock_guard lock(h.inner_lock);
    h.inner.in_flight.clear();
    taken.swap(h.inner.pending);
  }
  for (auto& [id, p] : taken) complete_pending(*p.slot, nullptr);
}

void close_input(RunningHelper& h) {
  std::lock_guard lock(h.stdin_lock);
  h.stdin_fd.reset();
}

bool ended(RunningHelper& h) {
  std::lock_guard lock(h.inner_lock);
  return h.inner.end_text.has_value();
}

}  // namespace

DistroHelper::~DistroHelper() { stop(); }

void DistroHelper::stop() {
  stopped_.store(true, std::memory_order_release);
  // A helper being started is ended at once: its start then fails and frees `lock`.
  std::shared_ptr<RunningHelper> being_started;
  {
    std::lock_guard registered(threads_lock);
    being_started = starting;
  }
  if (being_started) {
    abandon_pending(*being_started);
    close_input(*being_started);
    stop_helper(*being_started);
  }
  wake.notify_all();
  std::shared_ptr<RunningHelper> h;
  {
    std::lock_guard held(lock);  // a caller in a restart pause has released it
    h = std::move(running);
    running.reset();
  }
  wake.notify_all();
  if (h) {
    abandon_pending(*h);
    // Its input closed, the helper stops its own git runs and exits; one that does not is
    // killed with its group.
    close_input(*h);
    const auto give_up = Clock::now() + durations().helper_shutdown_grace;
    while (!ended(*h) && Clock::now() < give_up)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (!ended(*h)) stop_helper(*h);
  }
  std::vector<std::thread> joined;
  {
    std::lock_guard registered(threads_lock);
    joined.swap(threads);
  }
  for (auto& t : joined)
    if (t.joinable()) t.join();
}

HelperRegistry::HelperRegistry()
    : HelperRegistry([](const std::string& distro) -> HelperSpawner {
        return [distro] { return helper_launch_command(distro); };
      }) {}

HelperRegistry::HelperRegistry(SpawnerFor spawner_for) : spawner_for_(std::move(spawner_for)) {}

HelperRegistry::~HelperRegistry() { stop(); }

std::shared_ptr<DistroHelper> HelperRegistry::helper(const std::string& distro) {
  std::lock_guard lock(lock_);
  auto& entry = helpers_[distro];
  if (!entry) {
    entry = make_distro_helper(spawner_for_(distro));
    if (stopped_) entry->stop();
  }
  return entry;
}

void HelperRegistry::stop() {
  std::vector<std::shared_ptr<DistroHelper>> all;
  {
    std::lock_guard lock(lock_);
    if (stopped_) return;
    stopped_ = true;
    for (auto& [name, dh] : helpers_) all.push_back(dh);
  }
  // Every helper told first, so that their graces run side by side.
  std::vector<std::thread> stopping;
  for (auto& dh : all) {
    try {
      stopping.emplace_back([dh] { dh->stop(); });
    } catch (const std::system_error&) {
      dh->stop();
    }
  }
  for (auto& t : stopping) t.join();
}

HelperRegistryBinding::HelperRegistryBinding(std::shared_ptr<HelperRegistry> registry)
    : registry_(std::move(registry)) {
  std::lock_guard lock(bound_lock);
  bound_owner = &registry_;
}

HelperRegistryBinding::~HelperRegistryBinding() {
  std::lock_guard lock(bound_lock);
  if (bound_owner == &registry_) bound_owner = nullptr;
}

}  // namespace kivo::core
