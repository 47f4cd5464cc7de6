#pragma once
#include <condition_variable>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>

// Calls waiting for their command's answer on an HTTP thread.
namespace tessary::host::headless {

struct Answer {
  bool ok = false;
  nlohmann::ordered_json value;  // as the command gave it: member order is part of some formats
};

struct WaitingCall {
  std::mutex mutex;
  std::condition_variable done;
  std::optional<Answer> answer;
  bool abandoned = false;
};

class WaitingCalls {
 public:
  std::shared_ptr<WaitingCall> open();

  void close(const std::shared_ptr<WaitingCall>& call);

  // At exit: main-thread commands still queued will never run, so nobody may wait for them.
  void abandon_all();

 private:
  std::mutex mutex_;
  std::set<std::shared_ptr<WaitingCall>> calls_;
  bool closed_ = false;
};

}  // namespace tessary::host::headless
