#pragma once
// A Shell for tests: a thread of its own stands for the main thread, and every tray label and
// event is recorded. call() invokes a command through a Dispatcher and waits for its answer.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/commands/dispatcher.hpp"
#include "core/commands/shell.hpp"

namespace tessary::test_support {

class RecordingShell : public commands::Shell {
 public:
  struct Event {
    std::string name;
    nlohmann::json payload;
  };

  RecordingShell() : main_([this] { run_main(); }) {}
  ~RecordingShell() override {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    main_.join();
  }

  void run_on_main(std::function<void()> fn) override {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(fn));
    }
    wake_.notify_all();
  }

  void emit(std::string_view event, const nlohmann::json& payload) override {
    std::lock_guard lock(mutex_);
    events_.push_back({std::string(event), payload});
  }

  void set_tray_label(std::string_view item_id, std::string_view label) override {
    if (std::this_thread::get_id() != main_.get_id()) {
      throw std::logic_error("set_tray_label called off the main thread");
    }
    std::lock_guard lock(mutex_);
    labels_[std::string(item_id)] = std::string(label);
  }

  std::map<std::string, std::string> labels() const {
    std::lock_guard lock(mutex_);
    return labels_;
  }
  std::vector<Event> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::thread::id main_thread_id() const { return main_.get_id(); }

 private:
  void run_main() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;
      auto fn = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      fn();
      lock.lock();
    }
  }

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::map<std::string, std::string> labels_;
  std::vector<Event> events_;
  std::thread main_;  // last: starts once the members above exist
};

struct Outcome {
  bool ok = false;
  nlohmann::ordered_json value;
};

// Starts a call; get() on the future waits for its answer.
inline std::future<Outcome> start_call(commands::Dispatcher& dispatcher, const std::string& name,
                                       const nlohmann::json& args) {
  auto promise = std::make_shared<std::promise<Outcome>>();
  auto future = promise->get_future();
  dispatcher.invoke(name, args, [promise](bool ok, nlohmann::ordered_json value) {
    promise->set_value(Outcome{ok, std::move(value)});
  });
  return future;
}

// Invokes and waits. The bound only keeps a lost answer from hanging the whole run.
inline Outcome call(commands::Dispatcher& dispatcher, const std::string& name, const nlohmann::json& args) {
  auto future = start_call(dispatcher, name, args);
  if (future.wait_for(std::chrono::minutes(1)) != std::future_status::ready) {
    throw std::runtime_error("command " + name + " never answered");
  }
  return future.get();
}

}  // namespace tessary::test_support
