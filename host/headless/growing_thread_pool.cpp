/*
 * Runs queued jobs on worker threads that share the queue, the idle count and the stop flag under
 * one mutex. Shutting down wakes the workers and joins them once the jobs already queued have run.
 */
#include "host/headless/growing_thread_pool.hpp"

#include <utility>

namespace tessary::host::headless {

GrowingThreadPool::GrowingThreadPool(std::size_t kept, std::size_t max) : max_(max) {
  std::lock_guard lock(mutex_);
  for (std::size_t i = 0; i < kept; ++i) start_thread();
}

GrowingThreadPool::~GrowingThreadPool() { shutdown(); }

void GrowingThreadPool::enqueue(std::function<void()> fn) {
  std::lock_guard lock(mutex_);
  if (stopping_) return;  // the server has stopped accepting; nothing comes after
  jobs_.push_back(std::move(fn));
  // The new job is already counted: with one idle thread and two jobs a thread is added, with two
  // idle threads none is.
  if (idle_ < jobs_.size() && threads_.size() < max_) start_thread();
  ready_.notify_one();
}

void GrowingThreadPool::shutdown() {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    stopping_ = true;
  }
  ready_.notify_all();
  // Joined without the mutex, which the workers need to leave their wait; stopping_ already keeps
  // enqueue from changing threads_.
  for (auto& thread : threads_) thread.join();
}

void GrowingThreadPool::start_thread() {
  threads_.emplace_back([this] { work(); });
}

void GrowingThreadPool::work() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(mutex_);
      ++idle_;
      ready_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
      --idle_;
      if (jobs_.empty()) return;  // stopping, and nothing left to serve
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    job();
  }
}

}  // namespace tessary::host::headless
