/*
 * Connects a push client to the stack's broker and hands its messages to a live engine built over
 * the base fixture's engine. Messages are recorded from the start of the test, but reach the live
 * engine only once startLive has made it. The client's callbacks, the queued work and the test
 * share these objects, so the teardown order matters.
 */
#include "integration/support/live_fixture.hpp"

#include <thread>

#include <mqtt/async_client.h>

namespace tessary::testing {

using namespace std::chrono_literals;

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(50ms);
  }
  // A last look after the deadline catches a condition that came true during the final sleep, and
  // gives a limit of zero one check.
  return done();
}

void LiveSyncTest::SetUp() {
  EngineTest::SetUp();
  push::MqttOptions options;
  options.address = stack_->wss_url();
  options.trustFile = stack_->ca_file();
  options.waitLimit = 30s;
  options.retryPause = 250ms;
  options.fastAttempts = 4;
  options.longestPause = 1s;
  client_ = std::make_unique<push::MqttClient>(options);
  client_->setDelivery([this](const std::string& text) {
    {
      // The inner block frees the lock before the event is handed on, so the handler does not run
      // while texts_ is locked.
      std::lock_guard guard(mutex_);
      texts_.push_back(text);
    }
    if (live_) live_->pushEvent(text);
  });
  client_->setReconnected([this] {
    ++reconnections_;
    if (live_) live_->pushReconnected();
  });
  // The engine's topic changes go through this client, so the calls are set before a pass can ask
  // for them.
  engine_->control().setTopicCalls([this](const std::vector<std::string>& topics) { client_->subscribeMany(topics); },
                                   [this](const std::vector<std::string>& topics) { client_->unsubscribeMany(topics); });
  client_->start();
  ASSERT_TRUE(eventually([&] { return client_->connected(); })) << "no connection to the broker";
}

void LiveSyncTest::TearDown() {
  // The client goes first because its callbacks use live_; the base teardown comes last because
  // the live engine refers to engine_.
  client_.reset();
  if (live_) live_->stop();
  // No queued work may reach the live engine once it is gone.
  if (runtime_) runtime_->join();
  live_.reset();
  EngineTest::TearDown();
}

sync::LiveSyncTimings LiveSyncTest::liveTimings() const {
  sync::LiveSyncTimings timings;
  timings.watcherQuiet = 100ms;
  timings.localQuiet = 400ms;
  timings.permissionQuiet = 600ms;
  return timings;
}

void LiveSyncTest::startLive() {
  syncOnce();
  ASSERT_EQ(box().status, sync::SyncStatus::SYNCED);
  const auto before = box().updatedAt;
  // The wait below looks for a changed updatedAt, so the clock gets time to move on from `before`.
  std::this_thread::sleep_for(5ms);
  live_ = std::make_unique<sync::LiveSync>(*engine_, runtime_->executor(), liveTimings());
  live_->start([this] { return context_; });
  client_->subscribeMany({kLiveTopic});
  // The start-up pass of the stored boxes runs in the background: wait until it ended.
  ASSERT_TRUE(eventually([&] { return box().updatedAt != before && settledSynced(); }));
  std::this_thread::sleep_for(300ms);
}

std::vector<std::string> LiveSyncTest::texts() {
  std::lock_guard guard(mutex_);
  return texts_;
}

void LiveSyncTest::publish(const std::string& topic, const std::string& body) {
  // The empty client id goes with a clean session, for which the broker assigns an id. At quality
  // of service 1 the wait for the publish ends with the broker's acknowledgement.
  mqtt::async_client publisher(stack_->mqtt_url(), "");
  ASSERT_TRUE(publisher.connect(mqtt::connect_options_builder().clean_session(true).finalize())->wait_for(20s));
  ASSERT_TRUE(publisher.publish(topic, body.data(), body.size(), 1, false)->wait_for(20s));
  publisher.disconnect()->wait_for(20s);
}

bool LiveSyncTest::passDone(sync::LiveSync& live, std::int64_t updatedBefore) {
  const auto state = box();
  // The count must be exactly 1: a second pass makes this false just as none does. The box's lane
  // must be free as well as its time changed.
  return live.passesStarted() == 1 && state.updatedAt != updatedBefore && state.mode == sync::SyncMode::AUTO &&
         !engine_->control().lanes().busy(kBox);
}

bool LiveSyncTest::settledSynced() {
  auto state = box();
  return state.status == sync::SyncStatus::SYNCED && state.mode == sync::SyncMode::AUTO && state.processCounter == 0;
}

}  // namespace tessary::testing
