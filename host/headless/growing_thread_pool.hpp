#pragma once
#include <httplib.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tessary::host::headless {

// The server's connections: a new connection starts at once on an idle thread or on a new
// one, so streams and long calls never leave a quick call waiting in a queue. Threads are kept
// once made (a page reconnects its streams); past `max` connections wait for a free thread.
class GrowingThreadPool final : public httplib::TaskQueue {
 public:
  GrowingThreadPool(std::size_t kept, std::size_t max);
  ~GrowingThreadPool() override;

  void enqueue(std::function<void()> fn) override;

  void shutdown() override;

 private:
  // Under mutex_.
  void start_thread();

  void work();

  const std::size_t max_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::thread> threads_;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

}  // namespace tessary::host::headless
