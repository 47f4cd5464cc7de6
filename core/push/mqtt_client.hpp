#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/platform/proxy_settings.hpp"
#include "core/push/entry_queue.hpp"
#include "core/push/subscription_registry.hpp"

namespace mqtt {
class async_client;
class connect_options;
}  // namespace mqtt

namespace tessary::push {

struct MqttOptions {
  std::string address;    // "wss://<PUSH_BASE_URL>:8883/ws"
  std::string trustFile;  // PEM file of the broker's trusted authorities
  std::chrono::milliseconds waitLimit{std::chrono::minutes(5)};
  std::chrono::seconds keepAlive{30};
  // Reconnection: `fastAttempts` attempts `retryPause` apart, then on at a doubling pause up to
  // `longestPause` (tests shorten them).
  std::chrono::milliseconds retryPause{std::chrono::seconds(5)};
  int fastAttempts = 12;
  std::chrono::milliseconds longestPause{std::chrono::minutes(5)};
  // Which proxy, if any, carries the connection: the system's settings unless given (tests).
  const platform::ProxySettings* proxies = nullptr;

  // The program's: the broker of PUSH_BASE_URL, trusted through "../certs/tessary_drive.crt.pem"
  // beside the executable's folder.
  static MqttOptions ofProgram();
};

// The process's one connection to the push broker: the connection task (its own thread) that
// connects, hands every message on in order and reconnects after a loss, and the topic
// subscriptions with their registry. Log lines go to "app::mqtt". The client lock is always
// taken before the registry's.
class MqttClient {
 public:
  // The event text of each message (pushEventText), in arrival order; must not block.
  using Delivery = std::function<void(const std::string& text)>;

  explicit MqttClient(MqttOptions options);
  ~MqttClient();  // ends the task
  MqttClient(const MqttClient&) = delete;
  MqttClient& operator=(const MqttClient&) = delete;

  void setDelivery(Delivery delivery);
  // Called (outside every lock, must not block) after each successful connection, the first one
  // included: messages published while the connection was down, or before it first came up
  // (a box may have been switched on and passed meanwhile), are lost, so the caller catches up.
  void setReconnected(std::function<void()> reconnected);
  // Told (outside every lock, must not block) when the connection comes up (true) and when it
  // is found lost or cannot be made (false): whether remote changes arrive by themselves.
  void setConnectionListener(std::function<void(bool up)> listener);

  // Told (outside every lock, must not block) once per topic that is not followed: refused by
  // the broker, or never sent (see SubscriptionRegistry::topicProblem). The connection stays up
  // for the other topics.
  using Refusal = std::function<void(const std::string& topic, const std::string& reason)>;
  void setTopicRefused(Refusal refused);

  // Starts the connection task on a thread of its own; once.
  void start();
  // Ends the task (disconnecting) and waits for it.
  void stop();

  void subscribeMany(const std::vector<std::string>& topics);
  void unsubscribeMany(const std::vector<std::string>& topics);

  std::vector<std::string> registeredTopics() const { return registry_.topics(); }
  bool connected() const;

 private:
  void connectionTask();
  // Attempts until connected or stopped; `afterLoss` writes the loss line first. The client
  // lock is held for the first attempts (pauses included), then only during each attempt.
  bool reconnect(bool afterLoss);
  // On success `greeting` (when given) receives the line naming the broker and the version.
  bool connectOnce(std::string* why, std::string* greeting = nullptr);
  // The registry's topics again, after a reconnection; false (the client disconnected again)
  // when the exchange failed, so the connection does not count as made.
  bool resubscribe(std::string* why);
  // Sends one subscription request; gives the topics granted and records the refused ones.
  // Throws ExchangeFailure-like errors when the exchange itself failed.
  std::vector<std::string> subscribeRequest(const std::vector<std::string>& topics, std::vector<int>* granted);
  void refuse(const std::string& topic, const std::string& reason);
  void tellRefusals();
  void tellConnection(bool up);
  // Sleeps unless stopped meanwhile; false when stopped.
  bool pause(std::chrono::milliseconds duration);

  MqttOptions options_;
  std::unique_ptr<mqtt::async_client> client_;  // null when the address is unusable
  std::unique_ptr<mqtt::connect_options> connectOptions_;
  mutable std::mutex clientMutex_;
  SubscriptionRegistry registry_;
  EntryQueue queue_;

  std::mutex callbacksMutex_;
  Delivery delivery_;
  std::function<void()> reconnected_;
  std::function<void(bool)> connectionListener_;
  Refusal refusalListener_;
  std::vector<std::pair<std::string, std::string>> refusalsToTell_;

  std::mutex stopMutex_;
  std::condition_variable stopSignal_;
  bool stopping_ = false;
  std::thread task_;
};

}  // namespace tessary::push
