// BlockingPool: threads for jobs that wait (git, other programs, files), started only when a job
// finds no idle thread, up to a cap, and ended after they have been idle for a while.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <thread>

namespace kivo::shell {

class BlockingPool {
 public:
  // `settled`, when given, runs on a pool thread once the pool's jobs have all ended and no new
  // one came for `settle_delay`: once per quiet spell, however many jobs ran before it.
  BlockingPool(unsigned cap, std::chrono::milliseconds idle_limit,
               std::function<void()> settled = {},
               std::chrono::milliseconds settle_delay = std::chrono::milliseconds(100));
  ~BlockingPool();
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  // Queues a job; it runs on an idle thread, or on a new one while fewer than the cap run.
  // Dropped after stop(). The job must not throw. `then`, when given, runs on the same thread
  // right after the job, while that thread already counts as free for the next post: a job's
  // waiter woken from `then` and posting its next job at once finds it free instead of starting
  // another thread. Neither must throw.
  void post(std::function<void()> job, std::function<void()> then = {});

  // Drops the jobs that have not started (destroying them), waits for the running ones and
  // joins every thread. Must not be called from a pool thread.
  void stop();

  // Threads alive now.
  unsigned threads();

 private:
  using Threads = std::list<std::thread>;

  void run(Threads::iterator self);
  void join_finished();

  const unsigned cap_;
  const std::chrono::milliseconds idle_limit_;
  const std::function<void()> settled_;
  const std::chrono::milliseconds settle_delay_;
  std::mutex mutex_;
  std::condition_variable wake_;
  struct Job {
    std::function<void()> work;
    std::function<void()> then;
  };
  std::deque<Job> jobs_;
  Threads running_;           // threads alive
  Threads finished_;          // threads that ended after their idle time, still to be joined
  unsigned idle_ = 0;         // threads waiting for a job
  unsigned starting_ = 0;     // threads started that have not looked for a job yet
  unsigned returning_ = 0;    // threads running the `then` of a job, about to look for the next
  unsigned busy_ = 0;         // jobs running
  bool settle_owed_ = false;  // the last running job ended since `settled_` last ran
  bool stopping_ = false;
};

}  // namespace kivo::shell
