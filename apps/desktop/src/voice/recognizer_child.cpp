// The recognizer child from kivo's side: start, feed, read, deadline, reap.
#include "recognizer_child.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <mutex>

#include <fmt/format.h>

#include "crash/crash_log.hpp"
#include "kivo/base/closing.hpp"
#include "kivo/base/durations.hpp"
#include "kivo/core/exec/children.hpp"
#include "kivo/core/exec/process.hpp"
#include "recognizer/recognizer_mode.hpp"

namespace kivo::desktop {

namespace {

using Clock = std::chrono::steady_clock;

// More than any transcript of 300 s of speech; a child that writes more is not answering.
constexpr std::size_t most_output_bytes = 1 << 20;
// The end of the child's error output kept for the crash log.
constexpr std::size_t kept_error_bytes = 2048;

#ifdef KIVO_TEST_SEAMS
std::mutex test_lock;
std::optional<RecognizerProgram> test_program;
std::optional<std::uint64_t> test_memory;
#endif

RecognizerProgram recognizer_program() {
#ifdef KIVO_TEST_SEAMS
  std::lock_guard lock(test_lock);
  if (test_program) return *test_program;
#endif
  return {"/proc/self/exe", {std::string(recognize_flag)}};
}

std::uint64_t memory_limit() {
#ifdef KIVO_TEST_SEAMS
  std::lock_guard lock(test_lock);
  if (test_memory) return *test_memory;
#endif
  return recognizer_memory;
}

// The child's environment: in an AddressSanitizer build the child cannot limit its address
// space (the sanitizer reserves terabytes of it), so the sanitizer limits its memory instead.
core::EnvPairs child_env(std::uint64_t memory) {
  core::EnvPairs env;
#ifdef __SANITIZE_ADDRESS__
  std::string options;
  if (const char* own = std::getenv("ASAN_OPTIONS"); own && *own) options = std::string(own) + ":";
  // The child ends anyway: a leak check at its end would only slow it (the recognizer's own
  // run is checked in-process by its tests).
  options += fmt::format(
      "hard_rss_limit_mb={}:max_allocation_size_mb={}:allocator_may_return_null=1:detect_leaks=0",
      memory >> 20, memory >> 20);
  env.emplace_back("ASAN_OPTIONS", options);
#else
  (void)memory;
#endif
  return env;
}

void set_nonblocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

std::string exit_text(int code) {
  if (code > 128 && code < 128 + 65) {
    const int sig = code - 128;
    const char* name = ::sigabbrev_np(sig);
    return fmt::format("was ended by signal {} (SIG{}, {})", sig, name ? name : "?",
                       ::strsignal(sig));
  }
  return fmt::format("exited with code {}", code);
}

std::chrono::milliseconds deadline_for(std::size_t samples) {
  const auto& d = durations();
  // 16,000 samples a second.
  return d.recognizer_base +
         std::chrono::milliseconds(static_cast<long long>(
             static_cast<double>(d.recognizer_per_second.count()) * samples / 16000.0));
}

}  // namespace

#ifdef KIVO_TEST_SEAMS
void use_recognizer_for_test(std::optional<RecognizerProgram> program,
                             std::optional<std::uint64_t> memory) {
  std::lock_guard lock(test_lock);
  test_program = std::move(program);
  test_memory = memory;
}
#endif

Result<std::string> recognize_in_child(const std::filesystem::path& model,
                                       std::span<const float> samples, std::string_view hint,
                                       std::stop_token stop) {
  if (stop.stop_requested()) return fail(std::string(base::closing_text));
  const RecognizerProgram program = recognizer_program();
  const std::uint64_t memory = memory_limit();
  core::Command command;
  command.program = program.program;
  command.args = program.args;
  command.args.push_back(std::to_string(memory));
  command.args.push_back(model.string());
  command.args.emplace_back(hint);
  command.env = child_env(memory);
  command.stdin_mode = core::StdinMode::pipe;
  command.group = core::ProcessGroup::own;
  auto started = core::start_process(command);
  if (!started) return fail("the recognizer did not start: " + started.error());
  core::ChildProcess child = std::move(started).value();

  // A stop wakes the poll below through this pipe.
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    child.kill_group();
    (void)child.wait();
    return fail("the recognizer could not be watched");
  }
  core::UniqueFd wake_read(wake[0]), wake_write(wake[1]);
  std::stop_callback on_stop(stop, [fd = wake_write.get()] {
    const char byte = 1;
    (void)!::write(fd, &byte, 1);
  });

  core::UniqueFd in = std::move(child.stdin_pipe());
  core::UniqueFd out = std::move(child.stdout_pipe());
  core::UniqueFd err = std::move(child.stderr_pipe());
  set_nonblocking(in.get());
  const std::string_view input(reinterpret_cast<const char*>(samples.data()),
                               samples.size() * sizeof(float));
  std::size_t sent = 0;
  std::string text, errors;
  const auto deadline = Clock::now() + deadline_for(samples.size());
  enum class Cut { none, stopped, deadline, too_long } cut = Cut::none;
  char buf[65536];

  // SIGPIPE is blocked on this thread while feeding a child that may die early.
  sigset_t pipe_set, old_mask;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_set, &old_mask);
  if (input.empty()) in.reset();
  while ((out || err) && cut == Cut::none) {
    pollfd fds[4];
    nfds_t n = 0;
    int i_in = -1, i_out = -1, i_err = -1;
    if (in) fds[i_in = static_cast<int>(n++)] = {in.get(), POLLOUT, 0};
    if (out) fds[i_out = static_cast<int>(n++)] = {out.get(), POLLIN, 0};
    if (err) fds[i_err = static_cast<int>(n++)] = {err.get(), POLLIN, 0};
    const int i_wake = static_cast<int>(n);
    fds[n++] = {wake_read.get(), POLLIN, 0};
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      cut = Cut::deadline;
      break;
    }
    const int ready = ::poll(fds, n, static_cast<int>(std::min<long long>(left + 1, 1000)));
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    if (fds[i_wake].revents & POLLIN) {
      cut = Cut::stopped;
      break;
    }
    if (i_in >= 0 && fds[i_in].revents) {
      if (fds[i_in].revents & (POLLERR | POLLHUP)) {
        in.reset();  // the child stopped reading; its answer or its death tells the rest
      } else {
        const ssize_t put = ::write(in.get(), input.data() + sent,
                                    std::min<std::size_t>(input.size() - sent, sizeof buf));
        if (put > 0) sent += static_cast<std::size_t>(put);
        if ((put < 0 && errno != EAGAIN && errno != EINTR) || sent == input.size()) in.reset();
      }
    }
    auto drain = [&](int idx, core::UniqueFd& fd, std::string& into, bool keep_tail) {
      if (idx < 0 || !(fds[idx].revents & (POLLIN | POLLHUP | POLLERR))) return;
      const ssize_t got = ::read(fd.get(), buf, sizeof buf);
      if (got > 0) {
        into.append(buf, static_cast<std::size_t>(got));
        if (keep_tail && into.size() > 2 * kept_error_bytes)
          into.erase(0, into.size() - kept_error_bytes);
      } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        fd.reset();
      }
    };
    drain(i_out, out, text, false);
    drain(i_err, err, errors, true);
    if (text.size() > most_output_bytes) cut = Cut::too_long;
  }
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  in.reset();

  std::optional<int> code;
  if (cut == Cut::none) {
    // Both outputs closed: the child is ending; it still gets until the deadline to do so.
    auto ended = child.wait_until(deadline);
    if (ended && ended->has_value()) {
      code = **ended;
    } else if (ended) {
      cut = Cut::deadline;
    }
  }
  if (!code) {
    child.kill_group();
    auto reaped = child.wait();
    if (reaped) code = *reaped;
  }
  if (errors.size() > kept_error_bytes) errors.erase(0, errors.size() - kept_error_bytes);

  // The application is closing (its exit kills every child it started): however the child
  // ended meanwhile, that is no fault of the recognizer.
  if (cut == Cut::stopped || stop.stop_requested() || core::children_ending())
    return fail(std::string(base::closing_text));
  if (cut == Cut::none && code == 0) return text;
  if (cut == Cut::none && code == recognizer_failed)
    return fail("the recognizer failed: " + errors);
  std::string why = cut == Cut::deadline   ? "did not answer in time and was killed"
                    : cut == Cut::too_long ? "wrote more than a transcript and was killed"
                    : code                 ? exit_text(*code)
                                           : "could not be waited for";
  std::string message = fmt::format("the recognizer child (model {}) {}", model.string(), why);
  if (!errors.empty()) message += "; its last error output:\n" + errors;
  log_panic(message, __FILE__, __LINE__);
  return fail(message);
}

}  // namespace kivo::desktop
