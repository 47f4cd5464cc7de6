// After a lost connection the push client counts itself up again only once the broker took its
// topics back: connected without them it would hear nothing, while the window said push works.
// A small broker of our own on the loopback plays the part a real one cannot be made to play
// on demand: it answers the connection, then drops it instead of answering the resubscription.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/platform/proxy_settings.hpp"
#include "core/push/mqtt_client.hpp"

namespace tessary::push {
namespace {

using namespace std::chrono_literals;

// What happened, in order, on both sides: the broker's steps and what the client told.
class Timeline {
 public:
  void add(const std::string& step) {
    std::lock_guard guard(mutex_);
    steps_.push_back(step);
    changed_.notify_all();
  }
  bool waitFor(const std::string& step, std::chrono::milliseconds limit) {
    std::unique_lock guard(mutex_);
    return changed_.wait_for(guard, limit, [&] {
      for (const auto& seen : steps_) {
        if (seen == step) return true;
      }
      return false;
    });
  }
  std::vector<std::string> steps() const {
    std::lock_guard guard(mutex_);
    return steps_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> steps_;
};

// MQTT 3.1.1 as far as a subscribing client needs it: CONNACK, SUBACK, PINGRESP. The first
// connection is closed once its subscription is granted; the second one is closed instead of
// answering its subscription; later ones are served.
class LoopbackBroker {
 public:
  explicit LoopbackBroker(Timeline& timeline) : timeline_(timeline) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 4) != 0) {
      throw std::runtime_error("no loopback port for the broker");
    }
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~LoopbackBroker() {
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    {
      std::lock_guard guard(mutex_);
      if (current_ >= 0) ::shutdown(current_, SHUT_RDWR);
    }
    thread_.join();
  }
  int port() const { return port_; }

 private:
  static bool readAll(int socket, unsigned char* into, std::size_t size) {
    while (size > 0) {
      const ssize_t got = ::read(socket, into, size);
      if (got <= 0) return false;
      into += got;
      size -= static_cast<std::size_t>(got);
    }
    return true;
  }
  static void send(int socket, const std::vector<unsigned char>& bytes) {
    (void)!::write(socket, bytes.data(), bytes.size());
  }

  void serve() {
    for (int connection = 1;; ++connection) {
      const int socket = ::accept(listener_, nullptr, nullptr);
      if (socket < 0) return;
      {
        std::lock_guard guard(mutex_);
        current_ = socket;
      }
      talk(socket, connection);
      {
        std::lock_guard guard(mutex_);
        current_ = -1;
      }
      ::close(socket);
    }
  }

  void talk(int socket, int connection) {
    const std::string n = std::to_string(connection);
    for (;;) {
      unsigned char header = 0;
      if (!readAll(socket, &header, 1)) return;
      std::size_t length = 0;
      for (int shift = 0;; shift += 7) {
        unsigned char digit = 0;
        if (!readAll(socket, &digit, 1)) return;
        length |= static_cast<std::size_t>(digit & 0x7f) << shift;
        if ((digit & 0x80) == 0) break;
      }
      std::vector<unsigned char> body(length);
      if (length > 0 && !readAll(socket, body.data(), length)) return;
      switch (header >> 4) {
        case 1:  // CONNECT
          // Written down before the answer, which the client may act on at once.
          timeline_.add("broker: connected " + n);
          send(socket, {0x20, 0x02, 0x00, 0x00});
          break;
        case 8: {  // SUBSCRIBE: packet id, then (topic, quality) pairs
          if (connection == 2) {
            timeline_.add("broker: subscription dropped " + n);
            return;
          }
          std::size_t topics = 0;
          for (std::size_t at = 2; at + 2 <= body.size(); ++topics) at += 2 + (body[at] << 8 | body[at + 1]) + 1;
          std::vector<unsigned char> granted = {0x90, static_cast<unsigned char>(2 + topics), body[0], body[1]};
          granted.insert(granted.end(), topics, 0x01);
          timeline_.add("broker: subscription granted " + n);
          send(socket, granted);
          if (connection == 1) return;  // then the connection is lost
          break;
        }
        case 12:  // PINGREQ
          send(socket, {0xd0, 0x00});
          break;
        case 14:  // DISCONNECT
          return;
        default:
          break;
      }
    }
  }

  Timeline& timeline_;
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  int current_ = -1;
};

TEST(PushResubscription, TheConnectionCountsAsUpOnlyOnceItsTopicsAreFollowedAgain) {
  Timeline timeline;
  LoopbackBroker broker(timeline);
  const platform::ProxySettings direct([](const std::string&) { return std::vector<std::string>{"direct://"}; });
  MqttOptions options;
  options.address = "tcp://127.0.0.1:" + std::to_string(broker.port());
  options.waitLimit = 20s;  // nothing here waits for it: a loaded machine must not fail an attempt
  options.retryPause = 50ms;
  options.proxies = &direct;
  MqttClient client(options);
  client.setConnectionListener([&](bool up) { timeline.add(up ? "client: up" : "client: down"); });
  client.start();
  ASSERT_TRUE(timeline.waitFor("client: up", 10s));
  client.subscribeMany({"sphere-one"});

  // Until the client is up again after the dropped resubscription, then the whole story.
  const std::string dropped = "broker: subscription dropped 2";
  const auto upAgain = [&](const std::vector<std::string>& steps) {
    const auto at = std::find(steps.begin(), steps.end(), dropped);
    return at != steps.end() && std::find(at, steps.end(), "client: up") != steps.end();
  };
  std::vector<std::string> steps;
  for (int i = 0; i < 600 && !upAgain(steps = timeline.steps()); ++i) std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(upAgain(steps)) << "never up again: " << ::testing::PrintToString(steps);

  const std::vector<std::string> untilDropped = {
      "broker: connected 1", "client: up",       "broker: subscription granted 1",
      "client: down",        "broker: connected 2", dropped,
  };
  ASSERT_GE(steps.size(), untilDropped.size());
  EXPECT_EQ(std::vector<std::string>(steps.begin(), steps.begin() + untilDropped.size()), untilDropped);
  // After the drop the client may connect more than once; it is up only after a grant.
  const auto after = steps.begin() + untilDropped.size();
  const auto up = std::find(after, steps.end(), "client: up");
  const auto granted = std::find_if(after, steps.end(), [](const std::string& step) {
    return step.rfind("broker: subscription granted", 0) == 0;
  });
  EXPECT_LT(granted - steps.begin(), up - steps.begin())
      << "told up before its topics were followed again: " << ::testing::PrintToString(steps);
  EXPECT_EQ(client.registeredTopics(), std::vector<std::string>{"sphere-one"});
  client.stop();
}

}  // namespace
}  // namespace tessary::push
