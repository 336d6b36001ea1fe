// The runtime: tasks on worker threads, blocking work on its own pool that a task waits on,
// exceptions kept inside their thread, and a stop that drops what has not started.
#include "kivo/shell/runtime.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace kivo::shell {
namespace {

using namespace std::chrono_literals;

struct Latch {
  std::mutex m;
  std::condition_variable cv;
  int count;
  explicit Latch(int n) : count(n) {}
  void done() {
    std::lock_guard lock(m);
    if (--count == 0) cv.notify_all();
  }
  bool wait(std::chrono::seconds limit = 20s) {
    std::unique_lock lock(m);
    return cv.wait_for(lock, limit, [&] { return count <= 0; });
  }
};

TEST(Runtime, RunsTasksOnWorkersThatWaitOnTheBlockingPool) {
  Runtime runtime({.workers = 3, .blocking = 2});
  EXPECT_EQ(runtime.worker_count(), 3u);
  EXPECT_EQ(runtime.blocking_count(), 2u);
  const auto caller = std::this_thread::get_id();
  std::mutex m;
  std::set<std::thread::id> workers, pool;
  std::vector<int> results;
  Latch latch(40);
  for (int i = 0; i < 40; ++i) {
    runtime.spawn([&, i] {
      const int doubled = runtime.blocking([&, i] {
        std::lock_guard lock(m);
        pool.insert(std::this_thread::get_id());
        return i * 2;
      });
      {
        std::lock_guard lock(m);
        workers.insert(std::this_thread::get_id());
        results.push_back(doubled);
      }
      latch.done();
    });
  }
  ASSERT_TRUE(latch.wait());
  std::lock_guard lock(m);
  EXPECT_EQ(results.size(), 40u);
  int sum = 0;
  for (int r : results) sum += r;
  EXPECT_EQ(sum, 2 * (39 * 40 / 2));
  EXPECT_FALSE(workers.count(caller));
  EXPECT_LE(workers.size(), 3u);
  EXPECT_LE(pool.size(), 2u);
  for (const auto& id : pool) EXPECT_FALSE(workers.count(id));
}

// A few workers, from the machine; the blocking pool's cap far above the dozens of slow reads
// that may be in flight at once.
TEST(Runtime, DefaultsAreAFewWorkersAndARoomyBlockingPool) {
  Runtime runtime;
  const unsigned processors = std::max(1u, std::thread::hardware_concurrency());
  EXPECT_EQ(runtime.worker_count(), std::clamp(processors, 2u, 4u));
  EXPECT_EQ(runtime.blocking_count(), 64u);
  EXPECT_EQ(runtime.blocking_threads(), 0u);  // none until a job asks
}

// The blocking pool starts a thread only when a job finds none idle, runs up to its cap at once,
// queues what is over it, and ends its threads once they have been idle.
TEST(Runtime, BlockingPoolGrowsOnDemandToItsCapAndShrinksWhenIdle) {
  Runtime runtime({.workers = 2, .blocking = 5, .blocking_idle = 100ms});
  EXPECT_EQ(runtime.blocking_threads(), 0u);

  // One after another: the threads are reused (a job's waiter may post the next one before the
  // thread that ran it is idle again, so a second one may start, never more).
  Latch sequential(1);
  runtime.spawn([&] {
    for (int i = 0; i < 20; ++i) runtime.blocking([] {});
    sequential.done();
  });
  ASSERT_TRUE(sequential.wait());
  EXPECT_LE(runtime.blocking_threads(), 2u);

  // Five at once each wait for all five: only five threads at the same time finish them. A
  // sixth waits for a free thread.
  Latch started(5), finished(6);
  std::atomic<bool> open{false};
  for (int i = 0; i < 5; ++i) {
    runtime.spawn_blocking([&] {
      started.done();
      EXPECT_TRUE(started.wait(10s));
      while (!open) std::this_thread::sleep_for(1ms);
      finished.done();
    });
  }
  std::atomic<bool> sixth_ran{false};
  runtime.spawn_blocking([&] {
    sixth_ran = true;
    finished.done();
  });
  ASSERT_TRUE(started.wait());
  EXPECT_EQ(runtime.blocking_threads(), 5u);
  EXPECT_FALSE(sixth_ran);
  open = true;
  ASSERT_TRUE(finished.wait());
  EXPECT_TRUE(sixth_ran);

  // Idle past the limit: the threads end.
  const auto give_up = std::chrono::steady_clock::now() + 20s;
  while (runtime.blocking_threads() > 0 && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(runtime.blocking_threads(), 0u);

  // And come back when work does.
  EXPECT_EQ(runtime.blocking([] { return 7; }), 7);
  EXPECT_EQ(runtime.blocking_threads(), 1u);
}

// `when_settled` runs once each time the pool's load is over: never while any job runs, once
// after the last one ends, and not again until another job has run.
TEST(Runtime, SettlesOnceAfterEachLoadAndNeverDuringIt) {
  std::atomic<int> settled{0};
  Runtime runtime(
      {.workers = 1, .blocking = 4, .when_settled = [&] { ++settled; }, .settle_delay = 20ms});
  auto wait_for_settled = [&](int n) {
    const auto give_up = std::chrono::steady_clock::now() + 10s;
    while (settled < n && std::chrono::steady_clock::now() < give_up)
      std::this_thread::sleep_for(5ms);
    return settled.load();
  };

  // One long job holds the load open while short ones come and go beside it.
  Latch holding(1);
  std::atomic<bool> release{false};
  runtime.spawn_blocking([&] {
    holding.done();
    while (!release) std::this_thread::sleep_for(1ms);
  });
  ASSERT_TRUE(holding.wait());
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(runtime.blocking([] { return 1; }), 1);
    std::this_thread::sleep_for(30ms);  // longer than the settle delay
  }
  EXPECT_EQ(settled, 0) << "settled while a job ran";
  release = true;
  EXPECT_EQ(wait_for_settled(1), 1);
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(settled, 1) << "settled again without a load";

  runtime.blocking([] {});
  EXPECT_EQ(wait_for_settled(2), 2);
}

TEST(Runtime, TasksRunAtTheSameTimeOnSeveralWorkers) {
  Runtime runtime({.workers = 4, .blocking = 1});
  // Four tasks that each wait for all four to have started: only parallel workers finish.
  Latch started(4), finished(4);
  for (int i = 0; i < 4; ++i) {
    runtime.spawn([&] {
      started.done();
      EXPECT_TRUE(started.wait(10s));
      finished.done();
    });
  }
  EXPECT_TRUE(finished.wait());
}

TEST(Runtime, KeepsExceptionsInsideTheirThreadAndGoesOn) {
  std::mutex m;
  std::vector<std::string> panics;
  Runtime runtime({.workers = 1,
                   .blocking = 1,
                   .on_panic = [&](std::string_view thread, std::string_view what) {
                     std::lock_guard lock(m);
                     panics.push_back(std::string(thread) + ": " + std::string(what));
                   }});
  Latch latch(1);
  runtime.spawn([] { throw std::runtime_error("task failed"); });
  runtime.spawn_blocking([] { throw std::logic_error("job failed"); });
  runtime.spawn([&] {
    // blocking() rethrows the job's exception in the waiting task.
    try {
      runtime.blocking([]() -> int { throw std::runtime_error("inner"); });
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "inner");
    }
    latch.done();
  });
  ASSERT_TRUE(latch.wait());
  runtime.stop();
  std::lock_guard lock(m);
  EXPECT_EQ(panics.size(), 2u);
  EXPECT_NE(std::find(panics.begin(), panics.end(), "kivo-worker: task failed"), panics.end());
  EXPECT_NE(std::find(panics.begin(), panics.end(), "kivo-blocking: job failed"), panics.end());
}

TEST(Runtime, StopDropsWhatHasNotStartedAndWakesATaskWaitingOnIt) {
  std::atomic<int> ran{0};
  std::atomic<bool> broken{false};
  Latch in_job(1), waiting(1);
  std::atomic<bool> open{false};
  {
    Runtime runtime({.workers = 1, .blocking = 1, .on_panic = [&](auto, std::string_view what) {
                       broken = true;
                     }});
    // The pool's one thread is held; a task waits on a second job queued behind it.
    runtime.spawn_blocking([&] {
      in_job.done();
      while (!open) std::this_thread::sleep_for(1ms);
    });
    ASSERT_TRUE(in_job.wait());
    runtime.spawn([&] {
      waiting.done();
      runtime.blocking([&] { ++ran; });
    });
    ASSERT_TRUE(waiting.wait());
    std::thread release([&] {
      std::this_thread::sleep_for(100ms);
      open = true;
    });
    runtime.stop();
    release.join();
    runtime.spawn([&] { ++ran; });  // after stop: dropped
  }
  EXPECT_TRUE(broken);  // the waiting task saw a broken promise
  EXPECT_EQ(ran.load(), 0);
}

}  // namespace
}  // namespace kivo::shell
