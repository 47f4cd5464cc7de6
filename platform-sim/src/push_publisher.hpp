#pragma once
// Publishes push messages on the broker from a thread of its own, in the order the changes
// happened. Requests never wait for the broker: when it is away, messages are logged and
// dropped while the connection is retried in the background.
#include "push_message.hpp"

#include <nlohmann/json.hpp>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace mqtt {
class async_client;
}

namespace tessary::sim {

class PushPublisher {
public:
  explicit PushPublisher(std::string broker_uri);  // empty: publish nothing
  ~PushPublisher();
  PushPublisher(const PushPublisher&) = delete;
  PushPublisher& operator=(const PushPublisher&) = delete;

  void start();
  void stop();
  std::uint64_t publish(const PushMessage& message);
  void restart_connection();
  bool connected() const;
  const std::string& uri() const { return uri_; }
  // The last messages published or dropped, from sequence number `since` on.
  nlohmann::json recent(std::uint64_t since) const;
  void forget_recent();

private:
  struct Entry {
    std::uint64_t seq = 0;
    PushMessage message;
    std::string status = "queued";  // queued, delivered, dropped
  };

  void run();
  bool try_connect();
  void set_status(std::uint64_t seq, const char* status);

  std::string uri_;
  std::unique_ptr<mqtt::async_client> client_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Entry> outbox_;
  std::deque<Entry> recent_;
  std::uint64_t next_seq_ = 1;
  bool stopping_ = false;
  bool restart_ = false;
  bool lost_ = false;
  bool connected_ = false;
  std::thread thread_;
};

}  // namespace tessary::sim
