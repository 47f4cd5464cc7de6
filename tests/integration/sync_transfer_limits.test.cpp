// A transfer that stops moving fails its task instead of holding the box's pass (and with it
// switching the box off, and quitting) for ever; switching the box off stops a transfer under
// way. The platform stalls on purpose: it starts its answer, then sends nothing.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include "core/failure.hpp"
#include "integration/support/engine_fixture.hpp"

namespace tessary::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using sync::SyncMode;
using sync::SyncStatus;

class TransferLimits : public EngineTest {
 protected:
  platform::ApiSettings apiSettings() const override {
    platform::ApiSettings settings = EngineTest::apiSettings();
    settings.stallLimit = stallLimit;
    return settings;
  }

  // One pass on another thread.
  std::future<void> passInBackground() {
    return std::async(std::launch::async, [this] { syncOnce(); });
  }

  // The fault rule that answers `bytes` bytes, then nothing for a long while.
  json stall(const std::string& method, const std::string& pathPrefix, int bytes) const {
    return {{"method", method}, {"path_prefix", pathPrefix}, {"stall_after", bytes}, {"stall_ms", 30000}, {"count", 1}};
  }

  bool boxFolderIsEmpty() const { return std::filesystem::is_empty(boxFolder()); }

  std::chrono::milliseconds stallLimit = 1500ms;
};

TEST_F(TransferLimits, AStalledTransferFailsItsTaskAndTheNextPassCompletesIt) {
  struct Case {
    const char* name;
    std::function<void(TransferLimits&)> prepare;
    json fault;
  };
  const Case cases[] = {
      {"download",
       [](TransferLimits& t) { t.remoteFile("/stalls.bin", std::string(200000, 's')); },
       stall("GET", "/files/", 1000)},
      {"upload",
       [](TransferLimits& t) { t.writeLocal("/sent.txt", "sent while the platform stops answering"); },
       stall("POST", "/api/upload/box_resource", 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.prepare(*this);
    fault(c.fault);

    auto pass = passInBackground();
    // Far below the platform's stall: only the client's limit can end the pass this soon.
    ASSERT_EQ(pass.wait_for(20s), std::future_status::ready) << "the pass still waits for the stalled transfer";
    pass.get();
    const auto failures = boxOperations().exceptions;
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].message, "The transfer stalled: nothing received or sent for 1500 ms");
    EXPECT_EQ(box().status, SyncStatus::ERROR);

    syncOnce();
    EXPECT_EQ(box().status, SyncStatus::SYNCED);
    EXPECT_EQ(boxOperations().errorCount(), 0u);
    expectBoxEqualsPlatform();
  }
}

TEST_F(TransferLimits, SwitchingTheBoxOffStopsADownloadUnderWay) {
  stallLimit = 60s;  // only the cancellation may end this transfer
  remoteFile("/long.bin", std::string(200000, 'l'));
  fault(stall("GET", "/files/", 1000));

  auto pass = passInBackground();
  // The download is under way once the platform has taken the fault for it.
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!stack_->admin("GET", "/faults").empty()) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the download never started";
    std::this_thread::sleep_for(50ms);
  }
  engine_->kept().switchOff(kBox);

  ASSERT_EQ(pass.wait_for(15s), std::future_status::ready) << "the download went on after the box was switched off";
  // The control ends a cancelled pass quietly; anything it lets through is the cancellation.
  try {
    pass.get();
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.message(), "Cancellation requested by user");
  }
  EXPECT_EQ(box().status, SyncStatus::UNSYNCED);
  EXPECT_EQ(box().mode, SyncMode::AUTO);
  // Neither the file nor a part of it stays behind.
  EXPECT_TRUE(boxFolderIsEmpty());
}

}  // namespace
}  // namespace tessary::testing
