// The live engine's plumbing against the local stack: a sphere's new name as the platform has
// it (never the message's), names that cannot name a folder, and topics the broker must never
// be asked for.
#include <chrono>
#include <functional>
#include <thread>

#include <mqtt/async_client.h>

#include <gtest/gtest.h>

#include "core/push/mqtt_client.hpp"
#include "core/sync/live/live_sync.hpp"
#include "integration/support/engine_fixture.hpp"

namespace tessary::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Polls every 50 ms, so done() runs many times and must be free of side effects. A timeout returns
// false instead of failing the test, which leaves the caller to assert. The limit bounds the loop,
// not a single slow done().
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(50ms);
  }
  // One last look: the condition may have come true during the final sleep, after which the loop
  // ends without asking again.
  return done();
}

class LivePlumbingTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    push::MqttOptions options;
    options.address = stack_->wss_url();
    options.trustFile = stack_->ca_file();
    options.waitLimit = 30s;
    options.retryPause = 250ms;
    options.fastAttempts = 4;
    options.longestPause = 1s;
    client_ = std::make_unique<push::MqttClient>(options);
    // live_ stays null until startLive(), so messages that arrive before it are dropped here.
    client_->setDelivery([this](const std::string& text) {
      if (live_) live_->pushEvent(text);
    });
    client_->setReconnected([this] { ++reconnections_; });
    // The inner block releases mutex_ before the engine is told, so topicRefused() never runs
    // under the lock that refused() takes.
    client_->setTopicRefused([this](const std::string& topic, const std::string& reason) {
      {
        std::lock_guard guard(mutex_);
        refused_.push_back(topic);
      }
      engine_->control().topicRefused(topic, reason);
    });
    // Closes the loop between engine and client: subscribeSyncedBoxes() ends in
    // client_->subscribeMany(), and a refusal comes back through topicRefused() above.
    engine_->control().setTopicCalls([this](const std::vector<std::string>& topics) { client_->subscribeMany(topics); },
                                     [this](const std::vector<std::string>& topics) { client_->unsubscribeMany(topics); });
    client_->start();
    ASSERT_TRUE(eventually([&] { return client_->connected(); })) << "no connection to the broker";
    // Counting starts from an established connection, so nothing that happened while connecting
    // can spoil a later check for zero reconnections.
    reconnections_ = 0;
  }
  void TearDown() override {
    // The order matters: the client goes first because its delivery callback reads live_. LiveSync
    // is then stopped but freed only after runtime_ has joined, since work on that executor may
    // still refer to it.
    client_.reset();
    if (live_) live_->stop();
    if (runtime_) runtime_->join();
    live_.reset();
    EngineTest::TearDown();
  }

  // A synchronised box with one file, made live.
  void startLive() {
    remoteFile("/kept.txt", "kept");
    syncOnce();
    ASSERT_EQ(box().status, sync::SyncStatus::SYNCED);
    sync::LiveSyncTimings timings;
    timings.watcherQuiet = 100ms;
    timings.localQuiet = 400ms;
    // The stamp tells the start's own pass from syncOnce() above. The 5 ms sleep keeps the two
    // updatedAt values apart even if the passes follow closely.
    const auto before = box().updatedAt;
    std::this_thread::sleep_for(5ms);
    live_ = std::make_unique<sync::LiveSync>(*engine_, runtime_->executor(), timings);
    live_->start([this] { return context_; });
    client_->subscribeMany({std::string("sphere-") + kBox});
    // The start's pass of the stored boxes runs in the background: wait until it ended.
    ASSERT_TRUE(eventually([&] {
      // A changed stamp alone could be seen in the middle of a pass, so the lane must also be free
      // and the mode back to AUTO.
      return box().updatedAt != before && !engine_->control().lanes().busy(kBox) && box().mode == sync::SyncMode::AUTO;
    }));
    std::this_thread::sleep_for(300ms);
  }
  void renameSphere(const std::string& name) {
    stack_->admin("PUT", std::string("/spheres/") + kBox, {{"as", "alice"}, {"name", name}});
  }
  // The name must match exactly, the message need only contain `saying`. The empty default is
  // found in every message, so it checks the name alone. A box without recorded operations has no
  // error.
  bool hasError(const std::string& externalId, const std::string& name, const std::string& saying = "") {
    const auto operations = engine_->state().getBoxOperations(externalId);
    if (!operations) return false;
    for (const auto& failure : operations->exceptions) {
      if (failure.name == name && failure.message.find(saying) != std::string::npos) return true;
    }
    return false;
  }
  // Sends over a connection of its own, so the message reaches client_ from the broker like anyone
  // else's. At QoS 1 the wait lasts until the broker has acknowledged it; it is not retained, so
  // later subscribers do not get it.
  void publish(const std::string& topic, const std::string& body) {
    mqtt::async_client publisher(stack_->mqtt_url(), "");
    ASSERT_TRUE(publisher.connect(mqtt::connect_options_builder().clean_session(true).finalize())->wait_for(20s));
    ASSERT_TRUE(publisher.publish(topic, body.data(), body.size(), 1, false)->wait_for(20s));
    publisher.disconnect()->wait_for(20s);
  }
  std::vector<std::string> refused() {
    std::lock_guard guard(mutex_);
    return refused_;
  }

  std::unique_ptr<push::MqttClient> client_;
  std::unique_ptr<sync::LiveSync> live_;
  std::atomic<int> reconnections_{0};
  std::mutex mutex_;
  std::vector<std::string> refused_;
};

TEST_F(LivePlumbingTest, ASphereNameThatCannotNameAFolderIsTheBoxsErrorAndChangesNothing) {
  startLive();
  const auto folder = boxFolder();
  const std::size_t recorded = box().tree->size();
  struct Case {
    const char* what;
    std::string name;
    std::string saying;  // in the error's message
  };
  // The explicit length 8 (3 + 1 + 4) keeps the NUL and what follows; built from the bare literal,
  // the string would end at "Bad". The 300 letters exceed the 255 bytes that Linux file systems
  // usually allow for a name.
  const std::vector<Case> cases{
      {"a NUL", std::string("Bad\0Name", 8), "NUL"},
      {"too long for a folder", std::string(300, 'n'), "bytes long"},
  };
  for (const auto& c : cases) {
    renameSphere(c.name);
    // Waiting for c.saying matters from the second case on: the first case's DomainError is still
    // listed, so the name alone would match before the new name was handled.
    ASSERT_TRUE(eventually([&] { return hasError(kBox, "DomainError", c.saying); })) << c.what;
    EXPECT_EQ(box().name, kBoxName) << c.what;
    EXPECT_TRUE(std::filesystem::exists(folder / "kept.txt")) << c.what;
    EXPECT_EQ(box().tree->size(), recorded) << c.what;
    // The box still passes, the error kept among its exceptions.
    syncOnce();
    expectBoxEqualsPlatform();
    EXPECT_TRUE(hasError(kBox, "DomainError")) << c.what;
    EXPECT_EQ(box().status, sync::SyncStatus::ERROR) << c.what;
  }

  // A good name again: the folder follows it and the error goes.
  renameSphere("Renamed Box");
  ASSERT_TRUE(eventually([&] { return box().name == "Renamed Box"; }));
  // Waited for separately, because the new name can be visible before the error is cleared and the
  // status is back to SYNCED.
  EXPECT_TRUE(eventually([&] { return !hasError(kBox, "DomainError") && box().status == sync::SyncStatus::SYNCED; }));
  EXPECT_TRUE(std::filesystem::exists(folder.parent_path() / "Renamed Box (engine_box)" / "kept.txt"));
  // With the file found under the new name, the missing old folder shows a move rather than a
  // second copy.
  EXPECT_FALSE(std::filesystem::exists(folder));
}

TEST_F(LivePlumbingTest, TheNewNameIsThePlatformsNotTheMessages) {
  startLive();
  const auto folder = boxFolder();
  // Only the message carries "Forged"; the platform's own name is untouched, so a handler that
  // asks the platform finds kBoxName again.
  const json forged = {{"data",
                        {{"event", "sphere"},
                         {"action", "update_name"},
                         {"data", {{"externalId", kBox}, {"name", "Forged"}, {"author", "alice"}}}}}};
  publish(std::string("sphere-") + kBox, forged.dump());
  // A message after it: once its file is there, the forged message has been handled.
  remoteFile("/after.txt", "after");
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(local("/after.txt")); }));
  EXPECT_EQ(box().name, kBoxName);
  EXPECT_TRUE(std::filesystem::exists(folder / "kept.txt"));

  // A real rename must still get through; otherwise the unchanged name above could simply mean
  // that name events are ignored.
  renameSphere("Real Name");
  ASSERT_TRUE(eventually([&] { return box().name == "Real Name"; }));
  EXPECT_FALSE(std::filesystem::exists(folder.parent_path() / "Forged (engine_box)"));
  EXPECT_TRUE(std::filesystem::exists(folder.parent_path() / "Real Name (engine_box)" / "kept.txt"));
}

TEST_F(LivePlumbingTest, ATopicThatCannotBeFollowedIsTheBoxsErrorNotTheConnections) {
  sync::BoxState odd;
  odd.name = "Odd";
  odd.status = sync::SyncStatus::SYNCED;
  // Stored as SYNCED so that subscribeSyncedBoxes() picks it up. In MQTT a "+" must fill a whole
  // topic level, which makes "sphere-odd+id" an invalid filter.
  engine_->kept().putBox("odd+id", odd);
  engine_->control().subscribeSyncedBoxes();
  // Checked without waiting: the refusal is reported before subscribeSyncedBoxes() returns. The
  // fixture's box, asked for in the same call, is still registered.
  EXPECT_EQ(refused(), std::vector<std::string>{"sphere-odd+id"});
  EXPECT_EQ(client_->registeredTopics(), std::vector<std::string>{std::string("sphere-") + kBox});
  EXPECT_TRUE(hasError("odd+id", "SubscriptionError"));

  // Asked again (each appearance of the boxes screen does): said once, and the connection stays.
  engine_->control().subscribeSyncedBoxes();
  // Goes straight to the client, past the engine; "#" is likewise valid only as a whole level.
  client_->subscribeMany({"sphere-#"});
  // Longer than the 1 s longestPause set in SetUp(), so a connection dropped over these topics
  // would have time to return and be counted.
  std::this_thread::sleep_for(1500ms);
  // Two entries, not three: the repeated request for "sphere-odd+id" was not reported again.
  EXPECT_EQ(refused(), (std::vector<std::string>{"sphere-odd+id", "sphere-#"}));
  EXPECT_EQ(reconnections_, 0);
  EXPECT_TRUE(client_->connected());

  // The box's other topic works: a message reaches the engine.
  startLive();
  remoteFile("/pushed.txt", "pushed");
  EXPECT_TRUE(eventually([&] { return std::filesystem::exists(local("/pushed.txt")); }));
}

}  // namespace
}  // namespace tessary::testing
