// The live engine's plumbing on an engine over temporary files, without a platform: which
// watcher events give a box its pass (a pass here fails at its first request, which is enough to
// count it), what a failed token renewal leaves, the passes armed when no watcher can run, the
// catch-up after the push connection came back, the log of a large batch, and the force-sync
// command while paused.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <asio/steady_timer.hpp>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <random>
#include <thread>

#include "core/auth/auth.hpp"
#include "core/commands/command_table.hpp"
#include "core/commands/dispatcher.hpp"
#include "core/commands/sync_commands.hpp"
#include "core/platform/log.hpp"
#include "core/platform/runtime.hpp"
#include "core/sync/live/live_sync.hpp"
#include "core/sync/control/sync_engine.hpp"
#include "support/recording_shell.hpp"

namespace tessary {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace stdfs = std::filesystem;

constexpr const char* kBox = "box_a";

// Waits until `done` holds; a bound, not a measurement.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return done();
}

// While it lives, the process cannot open one more file: the watcher cannot start.
class NoFreeDescriptor {
 public:
  NoFreeDescriptor() {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    const int lowest = ::dup(0);
    ::close(lowest);
    rlimit lowered = saved_;
    lowered.rlim_cur = static_cast<rlim_t>(lowest);
    ::setrlimit(RLIMIT_NOFILE, &lowered);
  }
  ~NoFreeDescriptor() { ::setrlimit(RLIMIT_NOFILE, &saved_); }

 private:
  rlimit saved_{};
};

class LivePlumbing : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = stdfs::temp_directory_path() / ("tessary-live-plumbing-" + std::to_string(std::random_device()()));
    stdfs::create_directories(home_ / "Documents");
    engine_ = std::make_unique<sync::SyncEngine>(sync::EngineLocations{home_ / ".sync", (home_ / "Documents").string()});
    sync::BoxState box;
    box.name = "Box A";
    box.status = sync::SyncStatus::SYNCED;
    engine_->kept().putBox(kBox, std::move(box));
    engine_->folders().createDriveDirectory();
    engine_->folders().createBoxDirectory(kBox);
    // The runtime's timers are set up before any test takes the last free descriptor.
    asio::steady_timer warm(runtime_.executor(), 1ms);
    std::promise<void> warmed;
    warm.async_wait([&](const std::error_code&) { warmed.set_value(); });
    warmed.get_future().wait();
  }
  void TearDown() override {
    if (live_) live_->stop();
    runtime_.join();
    live_.reset();
    engine_.reset();
    stdfs::remove_all(home_);
  }

  void startLive(sync::LiveSyncTimings timings = shortTimings()) {
    live_ = std::make_unique<sync::LiveSync>(*engine_, runtime_.executor(), timings);
    live_->start([this] { return context(); });
    contextCalls_ = 0;
  }
  static sync::LiveSyncTimings shortTimings() {
    sync::LiveSyncTimings timings;
    timings.watcherQuiet = 200ms;
    timings.localQuiet = 200ms;
    timings.permissionQuiet = 300ms;
    return timings;
  }
  // What each event is handled with; `failNext_` makes the next renewal fail, `gate_` makes
  // each call wait (at most a bound) until it opens.
  platform::CallContext context() {
    if (failNext_.exchange(false)) throw std::runtime_error("the token could not be renewed");
    ++contextCalls_;
    std::unique_lock lock(gateMutex_);
    gateSignal_.wait_for(lock, 300ms, [this] { return gateOpen_; });
    return platform::CallContext{};
  }
  void openGate() {
    {
      std::lock_guard lock(gateMutex_);
      gateOpen_ = true;
    }
    gateSignal_.notify_all();
  }
  std::string boxPath(const std::string& relative) const { return engine_->folders().boxFolder(kBox) + relative; }
  static void write(const std::string& path, const std::string& content) { std::ofstream(path) << content; }

  stdfs::path home_;
  platform::Runtime runtime_{2};
  std::unique_ptr<sync::SyncEngine> engine_;
  std::unique_ptr<sync::LiveSync> live_;
  std::atomic<bool> failNext_{false};
  std::atomic<int> contextCalls_{0};
  std::mutex gateMutex_;
  std::condition_variable gateSignal_;
  bool gateOpen_ = true;
};

TEST_F(LivePlumbing, AFailedTokenRenewalLeavesTheBatchsBoxesToALaterPass) {
  startLive();
  failNext_ = true;
  write(boxPath("/new.txt"), "x");
  // The batch found no context; its box still gets its pass, with a context of its own.
  EXPECT_TRUE(eventually([&] { return live_->passesStarted() == 1; }));
  EXPECT_FALSE(failNext_);
}

TEST_F(LivePlumbing, TheKernelDroppingEventsOfABoxGivesThatBoxAPass) {
  startLive();
  live_->localListener({"Rescan", {engine_->folders().boxFolder(kBox)}}, platform::CallContext{});
  live_->localListener({"Rescan", {engine_->folders().boxFolder(kBox)}}, platform::CallContext{});
  EXPECT_TRUE(eventually([&] { return live_->passesStarted() == 1; }));
  std::this_thread::sleep_for(400ms);
  EXPECT_EQ(live_->passesStarted(), 1u);  // two overflows in a row, one pass
}

TEST_F(LivePlumbing, ALargeBatchIsLoggedAsOneLineAndGivesOnePass) {
  std::mutex mutex;
  std::vector<std::string> lines;
  platform::log::set_window_sink([&](const json& payload) {
    const std::string text = payload.dump();
    std::lock_guard lock(mutex);
    if (text.find("localListener") != std::string::npos) lines.push_back(text);
  });
  startLive();
  stdfs::create_directories(boxPath("/Unpacked"));
  for (int i = 0; i < 300; ++i) write(boxPath("/Unpacked/file-" + std::to_string(i)), "x");
  EXPECT_TRUE(eventually([&] { return live_->passesStarted() == 1; }));
  std::this_thread::sleep_for(500ms);
  platform::log::set_window_sink({});
  EXPECT_EQ(live_->passesStarted(), 1u);
  std::lock_guard lock(mutex);
  // 600 events (a creation and a write per file): a handful of lines, not one per event.
  EXPECT_LE(lines.size(), 10u);
  EXPECT_GE(lines.size(), 1u);
}

TEST_F(LivePlumbing, PassesForUnwatchedFoldersAreArmedAgainAfterAStopAndAStart) {
  sync::LiveSyncTimings timings = shortTimings();
  timings.unwatchedPassInterval = 100ms;
  {
    NoFreeDescriptor full;
    startLive(timings);
  }
  // Each periodic pass asks for a context first.
  EXPECT_TRUE(eventually([&] { return contextCalls_ >= 2; }));
  live_->stop();
  {
    NoFreeDescriptor full;
    live_->start([this] { return context(); });
  }
  const int before = contextCalls_;
  EXPECT_TRUE(eventually([&] { return contextCalls_ >= before + 2; }));
}

TEST_F(LivePlumbing, ReconnectionsWhileACatchUpIsUnderWayQueueAtMostOneMore) {
  startLive();
  {
    std::lock_guard lock(gateMutex_);
    gateOpen_ = false;
  }
  for (int i = 0; i < 20; ++i) live_->pushReconnected();
  openGate();
  std::this_thread::sleep_for(500ms);
  EXPECT_GE(contextCalls_, 1);
  EXPECT_LE(contextCalls_, 2);
}

TEST_F(LivePlumbing, TheListedNameIsCheckedBeforeTheBoxFolderFollowsIt) {
  const stdfs::path folder = engine_->folders().boxFolder(kBox);
  write(folder.string() + "/kept.txt", "kept");
  // A name that cannot name a folder: the box's error; name and folder stay.
  engine_->control().updateBoxesState({{kBox, std::string("Bad\0Name", 8)}}, platform::CallContext{});
  EXPECT_EQ(engine_->state().boxName(kBox), "Box A");
  EXPECT_TRUE(stdfs::exists(folder / "kept.txt"));
  const auto operations = engine_->state().getBoxOperations(kBox);
  ASSERT_TRUE(operations);
  ASSERT_EQ(operations->exceptions.size(), 1u);
  EXPECT_EQ(operations->exceptions[0].name, "DomainError");
  EXPECT_EQ(engine_->state().getBox(kBox)->status, sync::SyncStatus::ERROR);

  // A name an earlier version stored although it names no folder is replaced by a good one.
  engine_->kept().renameBox(kBox, std::string("Old\0Name", 8));
  engine_->control().updateBoxesState({{kBox, "Good Name"}}, platform::CallContext{});
  EXPECT_EQ(engine_->state().boxName(kBox), "Good Name");
  EXPECT_TRUE(engine_->state().getBoxOperations(kBox)->exceptions.empty());
  EXPECT_NO_THROW(engine_->folders().boxFolder(kBox));
}

// The page's force-sync of one box while everything is paused.
class MemoryStore final : public auth::CredentialStore {
 public:
  std::string get_auth_data() override { return stored_ ? *stored_ : std::string(auth::not_found_text); }
  void set_auth_data(const std::string& value) override { stored_ = value; }
  void delete_auth_data() override { stored_.reset(); }

 private:
  std::optional<std::string> stored_;
};

TEST_F(LivePlumbing, ForcingABoxWhilePausedIsRefused) {
  MemoryStore store;
  auth::AuthContext auth{store};
  auth::AuthData data;
  data.login = "demo";
  data.accessToken = "token";
  data.expirationTimestamp =
      static_cast<double>(std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()) + 86400 * 30);
  data.isAuthenticated = true;
  auth.set_auth_data(data);
  live_ = std::make_unique<sync::LiveSync>(*engine_, runtime_.executor());
  auto table = std::make_shared<commands::CommandTable>();
  add_sync_commands(*table, *engine_, *live_, auth, runtime_);
  test_support::RecordingShell shell;
  commands::Dispatcher dispatcher(shell, runtime_, table);

  engine_->kept().pause(true);
  const auto outcome = test_support::call(dispatcher, "sync_force_box", {{"externalId", kBox}});
  EXPECT_FALSE(outcome.ok);
  EXPECT_THAT(outcome.value.dump(), ::testing::HasSubstr("Synchronisation is paused"));
  EXPECT_EQ(engine_->state().getBox(kBox)->status, sync::SyncStatus::SYNCED);
}

}  // namespace
}  // namespace tessary
