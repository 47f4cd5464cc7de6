#pragma once
// The engine kept live against the local stack: the push client on the real broker (wss through
// nginx), the watcher on the box folder, and the push handlers, with quiet periods shortened.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/push/mqtt_client.hpp"
#include "core/sync/live/live_sync.hpp"
#include "integration/support/engine_fixture.hpp"

namespace tessary::testing {

inline constexpr const char* kLiveTopic = "sphere-engine_box";

// Waits until `done` holds; a bound, not a measurement.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20));

class LiveSyncTest : public EngineTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The quiet periods of the live engine startLive makes.
  virtual sync::LiveSyncTimings liveTimings() const;

  // A synchronised box, then the engine made live.
  void startLive();

  std::vector<std::string> texts();
  // Publishes raw bytes on a topic straight to the broker, as the platform does.
  void publish(const std::string& topic, const std::string& body);
  // The one pass a handler asked for has ended (a pass's end sets updatedAt; a handler's error does not).
  bool passDone(sync::LiveSync& live, std::int64_t updatedBefore);
  bool settledSynced();

  std::unique_ptr<push::MqttClient> client_;
  std::unique_ptr<sync::LiveSync> live_;
  std::mutex mutex_;
  std::vector<std::string> texts_;
  std::atomic<int> reconnections_{0};
};

}  // namespace tessary::testing
