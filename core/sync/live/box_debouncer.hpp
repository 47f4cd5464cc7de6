#pragma once
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <asio/any_io_executor.hpp>
#include <asio/steady_timer.hpp>

namespace tessary::sync {

// One quiet period per key (a box): each call starts the key's period again and replaces its
// work; the work runs once the period passed without another call. Keys never delay or drop
// each other's work.
class BoxDebouncer {
 public:
  explicit BoxDebouncer(asio::any_io_executor executor) : executor_(std::move(executor)) {}
  ~BoxDebouncer();

  void call(const std::string& key, std::chrono::milliseconds quiet, std::function<void()> work);
  // Drops every waiting work.
  void cancelAll();

 private:
  struct Slot {
    std::unique_ptr<asio::steady_timer> timer;
    std::uint64_t generation = 0;
  };
  asio::any_io_executor executor_;
  std::mutex mutex_;
  std::map<std::string, Slot> slots_;
};

}  // namespace tessary::sync
