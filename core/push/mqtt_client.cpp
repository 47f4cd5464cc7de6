#include "core/push/mqtt_client.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include <mqtt/async_client.h>

#include "core/platform/log.hpp"
#include "core/platform/proxy_tunnel.hpp"
#include "core/push/broker_route.hpp"
#include "tessary/build_config.hpp"
#include "core/push/list_notation.hpp"
#include "core/push/push_event.hpp"

namespace tessary::push {

namespace {

namespace log = platform::log;
using log::Level;

void line(Level level, const std::string& message) { log::write(level, "app::mqtt", message); }

// A failure of a subscription exchange, described as the library describes it.
struct ExchangeFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

std::filesystem::path executableFolder() {
  std::error_code error;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::current_path() : exe.parent_path();
}

}  // namespace

MqttOptions MqttOptions::ofProgram() {
  MqttOptions options;
  const char* host = std::getenv("PUSH_BASE_URL");
  options.address = "wss://" + std::string(host ? host : "") + ":8883/ws";
  options.trustFile = (executableFolder() / ".." / "certs" / "tessary_drive.crt.pem").lexically_normal().string();
  // Installed in /usr/bin there is no such file: the build's extra authority when it has one
  // (a package of the default build, for the local stack), else the system's authorities.
  std::error_code error;
  if (!std::filesystem::exists(options.trustFile, error)) {
    const std::string extra(build_config::extra_ca_file);
    options.trustFile = !extra.empty() && std::filesystem::exists(extra, error) ? extra : "/etc/ssl/certs/ca-certificates.crt";
  }
  return options;
}

MqttClient::MqttClient(MqttOptions options) : options_(std::move(options)) {
  keepLibraryOffEnvironmentProxy();
  try {
    // Empty client id (the broker assigns one, allowed with a clean session), no persistence.
    client_ = std::make_unique<mqtt::async_client>(options_.address, "");
  } catch (const std::exception& failure) {
    // Only an unusable address gets here; the program goes on without push events.
    line(Level::error, "Cannot create the MQTT client for '" + options_.address + "': " + failure.what());
    return;
  }
  auto ssl = mqtt::ssl_options_builder()
                 .trust_store(options_.trustFile)
                 .enable_server_cert_auth(true)
                 .verify(true)
                 .finalize();
  connectOptions_ = std::make_unique<mqtt::connect_options>(mqtt::connect_options_builder()
                                                                .keep_alive_interval(options_.keepAlive)
                                                                .clean_session(true)
                                                                .automatic_reconnect(false)
                                                                .ssl(std::move(ssl))
                                                                .finalize());
  // Messages and losses go into one queue the connection task alone reads.
  client_->set_message_callback([this](mqtt::const_message_ptr message) {
    queue_.push({QueueEntry::Kind::message, message->get_topic(), message->to_string()});
  });
  client_->set_connection_lost_handler([this](const std::string&) { queue_.push({QueueEntry::Kind::lost, {}, {}}); });
}

MqttClient::~MqttClient() {
  stop();
  // Before the queue its callbacks fill goes.
  client_.reset();
}

void MqttClient::setDelivery(Delivery delivery) {
  std::lock_guard guard(callbacksMutex_);
  delivery_ = std::move(delivery);
}

void MqttClient::setReconnected(std::function<void()> reconnected) {
  std::lock_guard guard(callbacksMutex_);
  reconnected_ = std::move(reconnected);
}

void MqttClient::setConnectionListener(std::function<void(bool up)> listener) {
  std::lock_guard guard(callbacksMutex_);
  connectionListener_ = std::move(listener);
}

void MqttClient::setTopicRefused(Refusal refused) {
  std::lock_guard guard(callbacksMutex_);
  refusalListener_ = std::move(refused);
}

void MqttClient::refuse(const std::string& topic, const std::string& reason) {
  registry_.markRefused(topic);
  line(Level::warn, "Topic not followed: \"" + topic + "\": " + reason);
  std::lock_guard guard(callbacksMutex_);
  refusalsToTell_.emplace_back(topic, reason);
}

void MqttClient::tellRefusals() {
  Refusal listener;
  std::vector<std::pair<std::string, std::string>> refusals;
  {
    std::lock_guard guard(callbacksMutex_);
    listener = refusalListener_;
    refusals.swap(refusalsToTell_);
  }
  if (!listener) return;
  for (const auto& [topic, reason] : refusals) listener(topic, reason);
}

void MqttClient::tellConnection(bool up) {
  std::function<void(bool)> listener;
  {
    std::lock_guard guard(callbacksMutex_);
    listener = connectionListener_;
  }
  if (listener) listener(up);
}

void MqttClient::start() {
  if (task_.joinable()) return;
  task_ = std::thread([this] { connectionTask(); });
}

void MqttClient::stop() {
  {
    std::lock_guard guard(stopMutex_);
    stopping_ = true;
  }
  stopSignal_.notify_all();
  queue_.push({QueueEntry::Kind::stop, {}, {}});
  if (task_.joinable()) task_.join();
}

bool MqttClient::connected() const {
  std::lock_guard guard(clientMutex_);
  return client_ && client_->is_connected();
}

bool MqttClient::pause(std::chrono::milliseconds duration) {
  std::unique_lock guard(stopMutex_);
  return !stopSignal_.wait_for(guard, duration, [this] { return stopping_; });
}

bool MqttClient::connectOnce(std::string* why, std::string* greeting) {
  BrokerRoute route;
  try {
    // The settings are asked at each attempt (kept briefly): a proxy set or changed meanwhile
    // is followed. The library keeps the last proxy it was given, so a change from a proxy to a
    // direct route takes effect when the program starts again.
    route = brokerRoute(options_.address, options_.proxies ? *options_.proxies : platform::ProxySettings::system());
    connectOptions_->set_https_proxy(route.pahoProxy);
  } catch (const Failure& failure) {
    *why = failure.message();
    return false;
  }
  try {
    auto token = client_->connect(*connectOptions_);
    if (token->wait_for(options_.waitLimit)) {
      if (greeting) {
        try {
          const mqtt::connect_response response = token->get_connect_response();
          *greeting = "Connected to: '" + response.get_server_uri() + "' with MQTT version " +
                      std::to_string(response.get_mqtt_version());
        } catch (const mqtt::exception&) {
          // No broker response to report.
        }
      }
      return true;
    }
    *why = "no answer within the wait limit";
  } catch (const mqtt::exception& failure) {
    *why = failure.what();
  }
  if (!route.route.direct()) {
    // The library only says the connection failed; the proxy's own answer says why.
    const auto refusal = platform::probe_tunnel(route.route, route.target, std::chrono::seconds(10));
    *why = route.route.scrub(*why) + (refusal ? ": " + *refusal : " (through the proxy " + route.route.shown + ")");
  }
  return false;
}

void MqttClient::connectionTask() {
  bool up = false;
  {
    std::lock_guard guard(clientMutex_);
    line(Level::info, "Connecting to the MQTT broker...");
    std::string why = "no usable client for '" + options_.address + "'";
    std::string greeting;
    if (client_ && connectOnce(&why, &greeting)) {
      up = true;
      if (!greeting.empty()) line(Level::info, greeting);
    }
    if (!up) line(Level::error, "Error connecting to the broker: " + why);
  }
  // A broker that cannot be reached at start-up is tried again like a lost one; giving up would
  // leave a computer that started offline without push for the rest of the session.
  bool ended = !client_;
  const auto connectedAgain = [this] {
    // A listener that fails (the program may be ending around it) is logged, never the end of
    // the connection task: an exception here would end the whole process.
    try {
      tellRefusals();
      tellConnection(true);
      std::function<void()> reconnected;
      {
        std::lock_guard guard(callbacksMutex_);
        reconnected = reconnected_;
      }
      if (reconnected) reconnected();
    } catch (const std::exception& failure) {
      line(Level::warn, std::string("A listener of the reconnection failed: ") + failure.what());
    }
  };
  if (up) {
    // A box switched on and passed before the broker answered had no subscription yet: what was
    // published in between is caught by the pass this asks for (nothing when sync has not started).
    connectedAgain();
  } else if (client_) {
    tellConnection(false);
    if (reconnect(false)) connectedAgain();
    else ended = true;
  }

  while (!ended) {
    QueueEntry entry = queue_.pop();
    if (entry.kind == QueueEntry::Kind::stop) break;
    if (entry.kind == QueueEntry::Kind::message) {
      std::lock_guard guard(clientMutex_);
      Delivery delivery;
      {
        std::lock_guard callbacks(callbacksMutex_);
        delivery = delivery_;
      }
      try {
        if (delivery) delivery(pushEventText(entry.topic, entry.body));
      } catch (const std::exception&) {
        // An event that cannot be handed on is lost, never the connection.
      }
      continue;
    }
    if (entry.kind == QueueEntry::Kind::lost && connected()) continue;  // a stale marker
    try {
      tellConnection(false);
    } catch (const std::exception& failure) {
      line(Level::warn, std::string("A listener of the lost connection failed: ") + failure.what());
    }
    if (!reconnect(entry.kind == QueueEntry::Kind::lost)) break;  // stopped
    connectedAgain();
  }

  {
    std::lock_guard guard(clientMutex_);
    if (client_ && client_->is_connected()) {
      line(Level::info, "Disconnecting");
      try {
        client_->disconnect()->wait_for(options_.waitLimit);
      } catch (const mqtt::exception&) {
        // Ending all the same.
      }
    }
  }
  line(Level::info, "Exiting");
}

bool MqttClient::reconnect(bool afterLoss) {
  std::unique_lock guard(clientMutex_);
  if (afterLoss) line(Level::info, "Connection lost. Waiting to retry connection");
  std::string why;
  for (int attempt = 0; attempt < options_.fastAttempts; ++attempt) {
    if (!pause(options_.retryPause)) return false;
    // Connected without its topics the client would hear nothing: that attempt failed.
    if (connectOnce(&why) && resubscribe(&why)) {
      line(Level::info, "Successfully reconnected");
      return true;
    }
  }
  line(Level::warn, "Unable to reconnect after several attempts.");
  // Then on, more slowly, without holding the client while waiting: subscriptions asked for
  // meanwhile fail at once and are made again by the caller's catching up.
  guard.unlock();
  std::chrono::milliseconds wait = options_.retryPause;
  for (;;) {
    wait = std::min(wait * 2, options_.longestPause);
    if (!pause(wait)) return false;
    guard.lock();
    if (connectOnce(&why) && resubscribe(&why)) {
      line(Level::info, "Successfully reconnected");
      return true;
    }
    guard.unlock();
  }
}

std::vector<std::string> MqttClient::subscribeRequest(const std::vector<std::string>& topics, std::vector<int>* granted) {
  granted->clear();
  std::vector<std::string> accepted;
  try {
    auto token = client_->subscribe(mqtt::string_collection::create(topics),
                                    mqtt::iasync_client::qos_collection(topics.size(), 1));
    if (!token->wait_for(options_.waitLimit)) throw ExchangeFailure("no answer within the wait limit");
    try {
      const mqtt::subscribe_response response = token->get_subscribe_response();
      for (const auto& code : response.get_reason_codes()) granted->push_back(static_cast<int>(code));
    } catch (const mqtt::exception&) {
      granted->clear();
    }
  } catch (const mqtt::exception& failure) {
    // The library answers a request of one topic that the broker refused (0x80) with a failure.
    if (topics.size() == 1 && failure.get_return_code() == 0x80) {
      refuse(topics.front(), "refused by the broker");
      return accepted;
    }
    throw ExchangeFailure(failure.what());
  }
  if (granted->size() != topics.size()) throw ExchangeFailure("Bad response");
  for (std::size_t i = 0; i < topics.size(); ++i) {
    // A failure code instead of a granted quality of service: this topic alone is refused.
    if ((*granted)[i] >= 0x80) {
      refuse(topics[i], "refused by the broker (code " + std::to_string((*granted)[i]) + ")");
    } else {
      accepted.push_back(topics[i]);
    }
  }
  return accepted;
}

bool MqttClient::resubscribe(std::string* why) {
  auto registryLock = registry_.lock();
  const std::vector<std::string> topics = registry_.topicsLocked();
  if (topics.empty()) return true;
  registryLock.unlock();
  try {
    std::vector<int> granted;
    const std::vector<std::string> accepted = subscribeRequest(topics, &granted);
    if (accepted.size() != topics.size()) {
      // Refused now: no longer registered, so the next reconnection does not ask again.
      std::vector<std::string> gone;
      for (const auto& topic : topics) {
        if (registry_.refused(topic)) gone.push_back(topic);
      }
      registry_.remove(registry_.removalList(gone));
    }
    return true;
  } catch (const std::exception& failure) {
    line(Level::warn, std::string("Error subscribing to topics: ") + failure.what());
    *why = failure.what();
    try {
      client_->disconnect()->wait_for(options_.waitLimit);
    } catch (const mqtt::exception&) {
      // Dropped again meanwhile: nothing to disconnect.
    }
    return false;
  }
}

void MqttClient::subscribeMany(const std::vector<std::string>& requested) {
  {
    std::lock_guard guard(clientMutex_);
    std::vector<std::string> remaining;
    for (const auto& topic : registry_.unregistered(requested)) {
      if (registry_.refused(topic)) continue;  // said once already
      if (auto problem = SubscriptionRegistry::topicProblem(topic)) {
        refuse(topic, "never subscribed: " + *problem);
        continue;
      }
      remaining.push_back(topic);
    }
    if (remaining.empty()) {
      line(Level::info, "Nothing to subscribe: " + quotedList(remaining));
    } else {
      bool wasConnected = false;
      try {
        if (!client_) throw ExchangeFailure("no usable client for '" + options_.address + "'");
        wasConnected = client_->is_connected();
        std::vector<int> granted;
        const std::vector<std::string> accepted = subscribeRequest(remaining, &granted);
        if (!accepted.empty()) {
          line(Level::info, "Subscribed to: " + quotedList(accepted));
          line(Level::info, "QoS granted: " + numberList(granted));
          registry_.append(accepted);
        }
      } catch (const std::exception& failure) {
        line(Level::error, std::string("Error subscribing to topics: ") + failure.what());
        if (client_) {
          try {
            client_->disconnect()->wait_for(options_.waitLimit);
          } catch (const mqtt::exception&) {
            // Not connected: nothing to end.
          }
          // The dropped connection is made again (with its topics) rather than left idle for good.
          if (wasConnected) queue_.push({QueueEntry::Kind::retry, {}, {}});
        }
      }
    }
  }
  tellRefusals();
}

void MqttClient::unsubscribeMany(const std::vector<std::string>& requested) {
  std::lock_guard guard(clientMutex_);
  const std::vector<std::string> removal = registry_.removalList(requested);
  if (!removal.empty() && client_) {
    try {
      auto token = client_->unsubscribe(mqtt::string_collection::create(removal));
      if (!token->wait_for(options_.waitLimit)) throw ExchangeFailure("no answer within the wait limit");
    } catch (const std::exception& failure) {
      // The topics leave the registry all the same: a reconnection must not follow them again.
      line(Level::warn, std::string("Error unsubscribing from topics: ") + failure.what());
    }
  }
  registry_.remove(removal);
  // A refused topic asked for again after this is tried again.
  registry_.forgetRefused(requested);
  line(Level::info, "Unsubscribed from: " + quotedList(removal));
}

}  // namespace tessary::push
