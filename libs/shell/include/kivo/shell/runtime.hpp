// The asynchronous runtime: worker threads for command tasks and a pool for blocking work.
#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string_view>
#include <type_traits>
#include <utility>

namespace kivo::shell {

struct RuntimeOptions {
  // Worker threads for tasks; 0: a few, from the machine (its processors, between 2 and 4).
  // Tasks take locks and save; whatever waits on git, programs or the network runs on the
  // blocking pool instead, so more workers would only sit idle.
  unsigned workers = 0;
  // The most threads of the blocking pool; 0: 64, so that slow jobs (a git run, a port scan) do
  // not hold up the quick ones behind them, even with dozens of slow git reads in flight. Its
  // threads start only when a job finds none idle.
  unsigned blocking = 0;
  // How long a blocking-pool thread stays idle before it ends.
  std::chrono::milliseconds blocking_idle{5000};
  // Runs on a blocking-pool thread once a load is over: when the pool's jobs have all ended and
  // none came for `settle_delay`. Once per quiet spell (the application hands the memory that
  // the load freed back to the system here). Nothing when empty.
  std::function<void()> when_settled;
  std::chrono::milliseconds settle_delay{100};
  // Called when a task or a blocking job ends with an exception: the thread's name ("kivo-worker"
  // or "kivo-blocking") and the exception's message. The thread goes on with its next task.
  // Without it the message goes to standard error.
  std::function<void(std::string_view thread, std::string_view what)> on_panic;
};

// Runtime: a fixed set of worker threads running tasks (an Asio io_context) and a blocking pool
// that tasks hand their blocking work to and wait on; the pool starts threads on demand up to
// its cap and ends those that stay idle.
//
// Lifecycle: the threads start in the constructor and run until stop() (called by the
// destructor). stop() is the only way it ends: it first stops the blocking pool (jobs that have
// not started are dropped, and a task waiting on one gets a broken-promise exception, reported
// through on_panic), waits for the running jobs, then stops the workers (tasks that have not
// started are dropped) and waits for the running tasks. spawn() after stop() drops the task.
// stop() must not be called from a runtime thread.
class Runtime {
 public:
  explicit Runtime(RuntimeOptions options = {});
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Starts a task on a worker thread; nobody waits for it. Thread-safe.
  void spawn(std::function<void()> task);

  // Starts a job on the blocking pool; nobody waits for it. Thread-safe.
  void spawn_blocking(std::function<void()> job);
  // The same, then `then` on the same thread once the job has run, while the thread already
  // counts as free for the next job (see BlockingPool::post).
  void spawn_blocking(std::function<void()> job, std::function<void()> then);

  // Runs fn on the blocking pool and waits for its result (or rethrows its exception). Meant
  // for command tasks; callable from any thread that is not itself a blocking-pool thread.
  template <class F>
  std::invoke_result_t<std::decay_t<F>> blocking(F&& fn) {
    using R = std::invoke_result_t<std::decay_t<F>>;
    auto job = std::make_shared<std::packaged_task<R()>>(std::forward<F>(fn));
    auto done = job->get_future();
    // The waiter wakes only once the thread counts as free again, so that a caller running
    // blocking jobs one after another reuses that thread. A dropped job breaks both promises.
    auto handed = std::make_shared<std::promise<void>>();
    auto handed_over = handed->get_future();
    spawn_blocking([job = std::move(job)] { (*job)(); },
                   [handed = std::move(handed)] { handed->set_value(); });
    handed_over.get();
    return done.get();
  }

  void stop();

  unsigned worker_count() const;
  unsigned blocking_count() const;    // the blocking pool's cap
  unsigned blocking_threads() const;  // the blocking pool's threads alive now

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kivo::shell
