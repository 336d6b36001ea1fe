// The asynchronous runtime: an io_context run by worker threads and a pool for blocking jobs
// that grows on demand.
#include "kivo/shell/runtime.hpp"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "blocking_pool.hpp"

namespace kivo::shell {

namespace asio = boost::asio;

namespace {

std::string describe(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

unsigned processors() { return std::max(1u, std::thread::hardware_concurrency()); }

// The default number of command workers: one per processor, at least two so that a save
// waiting for its flush never holds every task back, and no more than four.
constexpr unsigned min_workers = 2;
constexpr unsigned max_workers = 4;

}  // namespace

struct Runtime::Impl {
  RuntimeOptions options;
  asio::io_context io;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
  std::vector<std::thread> workers;
  std::unique_ptr<BlockingPool> pool;
  unsigned worker_count = 0;
  unsigned blocking_count = 0;
  std::mutex stop_mutex;
  std::atomic<bool> stopped{false};

  void panic(std::string_view thread, std::exception_ptr error) {
    const std::string what = describe(error);
    if (options.on_panic) {
      options.on_panic(thread, what);
    } else {
      std::fprintf(stderr, "thread %.*s: %s\n", static_cast<int>(thread.size()), thread.data(),
                   what.c_str());
    }
  }

  // Runs one handler, keeping an exception inside the thread that ran it.
  template <class F>
  void guarded(std::string_view thread, F& fn) {
    try {
      fn();
    } catch (...) {
      panic(thread, std::current_exception());
    }
  }
};

Runtime::Runtime(RuntimeOptions options) : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(options);
  impl_->worker_count = impl_->options.workers ? impl_->options.workers
                                               : std::clamp(processors(), min_workers, max_workers);
  impl_->blocking_count = impl_->options.blocking ? impl_->options.blocking : 64u;
  impl_->work.emplace(impl_->io.get_executor());
  std::function<void()> settled;
  if (impl_->options.when_settled) {
    settled = [impl = impl_.get()] { impl->guarded("kivo-blocking", impl->options.when_settled); };
  }
  impl_->pool = std::make_unique<BlockingPool>(impl_->blocking_count, impl_->options.blocking_idle,
                                               std::move(settled), impl_->options.settle_delay);
  for (unsigned i = 0; i < impl_->worker_count; ++i) {
    impl_->workers.emplace_back([impl = impl_.get()] {
      pthread_setname_np(pthread_self(), "kivo-worker");
      impl->io.run();
    });
  }
}

Runtime::~Runtime() { stop(); }

void Runtime::spawn(std::function<void()> task) {
  if (impl_->stopped.load(std::memory_order_acquire)) return;
  asio::post(impl_->io, [impl = impl_.get(), task = std::move(task)]() mutable {
    impl->guarded("kivo-worker", task);
  });
}

void Runtime::spawn_blocking(std::function<void()> job) { spawn_blocking(std::move(job), {}); }

void Runtime::spawn_blocking(std::function<void()> job, std::function<void()> then) {
  std::lock_guard lock(impl_->stop_mutex);
  if (impl_->stopped.load(std::memory_order_acquire) || !impl_->pool) return;
  std::function<void()> guarded_then;
  if (then) {
    guarded_then = [impl = impl_.get(), then = std::move(then)]() mutable {
      impl->guarded("kivo-blocking", then);
    };
  }
  impl_->pool->post(
      [impl = impl_.get(), job = std::move(job)]() mutable { impl->guarded("kivo-blocking", job); },
      std::move(guarded_then));
}

void Runtime::stop() {
  std::unique_ptr<BlockingPool> pool;
  {
    std::lock_guard lock(impl_->stop_mutex);
    if (impl_->stopped.exchange(true, std::memory_order_acq_rel)) return;
    pool = std::move(impl_->pool);
  }
  // The blocking pool first: its waiting jobs are dropped (their waiters get a broken promise),
  // so no worker stays parked on a job that will never run.
  pool->stop();
  pool.reset();
  impl_->work.reset();
  impl_->io.stop();
  for (auto& t : impl_->workers) {
    if (t.joinable()) t.join();
  }
}

unsigned Runtime::worker_count() const { return impl_->worker_count; }
unsigned Runtime::blocking_count() const { return impl_->blocking_count; }

unsigned Runtime::blocking_threads() const {
  std::lock_guard lock(impl_->stop_mutex);
  return impl_->pool ? impl_->pool->threads() : 0;
}

}  // namespace kivo::shell
