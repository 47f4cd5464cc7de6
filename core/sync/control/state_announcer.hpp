#pragma once
#include <chrono>
#include <functional>
#include <memory>

#include <asio/any_io_executor.hpp>

namespace tessary::sync {

// Turns a stream of changes into at most one announcement per interval: the first change
// after a quiet interval is announced at once, later ones wait for the interval to end and go
// out together. An announcement always follows the last change. Callable from any thread.
class StateAnnouncer {
 public:
  StateAnnouncer(asio::any_io_executor executor, std::chrono::milliseconds interval,
                 std::function<void()> announce);
  ~StateAnnouncer();
  StateAnnouncer(const StateAnnouncer&) = delete;
  StateAnnouncer& operator=(const StateAnnouncer&) = delete;

  void changed();

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace tessary::sync
