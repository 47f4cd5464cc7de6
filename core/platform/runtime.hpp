#pragma once
// Standard headers first: Asio picks its allocation functions from what the standard library
// has declared, and every file must see the same choice.
#include <cstddef>
#include <functional>
#include <memory>
#include <new>

#include <asio/any_io_executor.hpp>
#include <asio/strand.hpp>
#include <asio/thread_pool.hpp>

namespace tessary::platform {

// The worker pool that runs asynchronous commands, passes, push handlers and tasks. Work on
// one box goes through a strand made here, so it runs one piece at a time.
class Runtime {
 public:
  explicit Runtime(std::size_t threads = 4);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  void post(std::function<void()> work);
  asio::strand<asio::thread_pool::executor_type> make_strand();
  asio::thread_pool::executor_type executor();

  // Stops taking work and waits for what runs (at exit and in tests).
  void join();

 private:
  asio::thread_pool pool_;
};

}  // namespace tessary::platform
