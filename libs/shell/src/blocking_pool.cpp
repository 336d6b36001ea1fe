// The blocking pool's threads: started on demand, ended when idle, all joined by stop().
#include "blocking_pool.hpp"

#include <pthread.h>

#include <utility>

namespace kivo::shell {

BlockingPool::BlockingPool(unsigned cap, std::chrono::milliseconds idle_limit,
                           std::function<void()> settled, std::chrono::milliseconds settle_delay)
    : cap_(cap == 0 ? 1 : cap),
      idle_limit_(idle_limit),
      settled_(std::move(settled)),
      settle_delay_(settle_delay) {}

BlockingPool::~BlockingPool() { stop(); }

void BlockingPool::post(std::function<void()> job, std::function<void()> then) {
  join_finished();
  std::lock_guard lock(mutex_);
  if (stopping_) return;
  jobs_.push_back({std::move(job), std::move(then)});
  // More queued jobs than idle, starting or returning threads to take them: one more, while
  // under the cap.
  if (jobs_.size() > idle_ + starting_ + returning_ && running_.size() < cap_) {
    ++starting_;
    running_.emplace_front();
    const Threads::iterator self = running_.begin();
    *self = std::thread([this, self] { run(self); });
  } else {
    wake_.notify_one();
  }
}

void BlockingPool::run(Threads::iterator self) {
  pthread_setname_np(pthread_self(), "kivo-blocking");
  std::unique_lock lock(mutex_);
  --starting_;
  auto ready = [&] { return stopping_ || !jobs_.empty(); };
  while (true) {
    if (stopping_) return;
    if (jobs_.empty() && settle_owed_ && busy_ == 0 && settled_) {
      // The load has ended: after a short quiet spell, one idle thread runs `settled_`.
      ++idle_;
      const bool woken = wake_.wait_for(lock, settle_delay_, ready);
      --idle_;
      if (!woken && settle_owed_ && busy_ == 0) {
        settle_owed_ = false;
        lock.unlock();
        settled_();
        lock.lock();
      }
      continue;
    }
    if (jobs_.empty()) {
      ++idle_;
      const bool woken = wake_.wait_for(lock, idle_limit_, ready);
      --idle_;
      if (!woken) {
        // Idle for the whole limit: this thread ends and the next post or stop joins it.
        finished_.splice(finished_.end(), running_, self);
        return;
      }
    }
    if (stopping_) return;
    Job job = std::move(jobs_.front());
    jobs_.pop_front();
    ++busy_;
    lock.unlock();
    job.work();
    job.work = nullptr;  // its captures go before the lock is taken again
    const bool then = static_cast<bool>(job.then);
    if (then) {
      lock.lock();
      ++returning_;
      lock.unlock();
      job.then();
      job.then = nullptr;
    }
    lock.lock();
    if (then) --returning_;
    if (--busy_ == 0) settle_owed_ = true;
  }
}

void BlockingPool::join_finished() {
  Threads finished;
  {
    std::lock_guard lock(mutex_);
    finished.swap(finished_);
  }
  for (auto& t : finished) t.join();
}

void BlockingPool::stop() {
  std::deque<Job> dropped;
  Threads threads;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    dropped.swap(jobs_);
    wake_.notify_all();
  }
  dropped.clear();  // outside the lock: a dropped job may wake its waiter
  // Threads only leave `running_` for `finished_`, under the lock, so joining what each list
  // holds once no thread is left running covers them all.
  while (true) {
    {
      std::lock_guard lock(mutex_);
      threads.splice(threads.end(), running_);
      threads.splice(threads.end(), finished_);
    }
    if (threads.empty()) break;
    for (auto& t : threads) t.join();
    threads.clear();
  }
}

unsigned BlockingPool::threads() {
  std::lock_guard lock(mutex_);
  return static_cast<unsigned>(running_.size());
}

}  // namespace kivo::shell
