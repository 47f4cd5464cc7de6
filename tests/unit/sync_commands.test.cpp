// The engine's commands as the page calls them, on an engine over temporary files: what they
// answer, how they refuse bad calls and calls without a signed-in user, and the state event.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <thread>

#include "core/auth/auth.hpp"
#include "core/commands/command_table.hpp"
#include "core/commands/dispatcher.hpp"
#include "core/commands/sync_commands.hpp"
#include "core/platform/runtime.hpp"
#include "support/recording_shell.hpp"

namespace tessary::commands {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Keeps the credentials in memory, so the tests do not touch the system's own store. When nothing
// is stored it answers with the agreed not-found text instead of throwing.
class MemoryStore final : public auth::CredentialStore {
 public:
  std::string get_auth_data() override { return stored_ ? *stored_ : std::string(auth::not_found_text); }
  void set_auth_data(const std::string& value) override { stored_ = value; }
  void delete_auth_data() override { stored_.reset(); }

 private:
  std::optional<std::string> stored_;
};

class SyncCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = fs::temp_directory_path() / ("tessary-sync-commands-" + std::to_string(std::random_device()()));
    fs::create_directories(home_ / "Documents");
    engine_ = std::make_unique<sync::SyncEngine>(sync::EngineLocations{home_ / ".sync", (home_ / "Documents").string()});
    live_ = std::make_unique<sync::LiveSync>(*engine_, runtime_.executor());
    auto table = std::make_shared<CommandTable>();
    // The commands are given references to the engine, the live sync, the sign-in and the runtime,
    // so those have to be in place first and outlive any running command.
    add_sync_commands(*table, *engine_, *live_, auth_, runtime_);
    announce_sync_state(*engine_, shell_, runtime_);
    dispatcher_ = std::make_unique<Dispatcher>(shell_, runtime_, table);
  }
  void TearDown() override {
    // The order matters. The live sync was built on the engine and the runtime's executor, so it
    // goes first; the runtime is joined before the engine is destroyed, so that no task is left
    // using it; the directory goes last, when nothing writes there any more.
    live_.reset();
    runtime_.join();
    engine_.reset();
    fs::remove_all(home_);
  }

  void signIn() {
    auth::AuthData data;
    data.login = "demo";
    data.accessToken = "token";
    // Far from expiring: no renewal, so nothing here reaches the network.
    data.expirationTimestamp =
        static_cast<double>(std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()) + 86400 * 30);
    data.isAuthenticated = true;
    auth_.set_auth_data(data);
  }

  test_support::Outcome call(const std::string& name, const json& args = json::object()) {
    // The qualified name is needed, as a plain call() would find this method again. A refused
    // command comes back with ok set to false; only a command that does not answer within a minute
    // throws.
    return test_support::call(*dispatcher_, name, args);
  }

  // The last "sync://state" event once one arrived that `accept` takes (events go out at most
  // every 100 ms, so the wait is bounded).
  std::optional<json> stateEvent(const std::function<bool(const json&)>& accept) {
    // 50 rounds of 50 ms give about 2.5 seconds, many times the interval between events.
    for (int i = 0; i < 50; ++i) {
      // Each round reads the record from its start, so the result is the earliest event that
      // `accept` takes, even if newer ones have followed. The condition must therefore describe
      // the final state a test is waiting for.
      for (const auto& event : shell_.events()) {
        if (event.name == "sync://state" && accept(event.payload)) return event.payload;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return std::nullopt;
  }

  fs::path home_;
  // Members are destroyed in reverse order, so the dispatcher goes before the runtime and the
  // shell it was built on. In the same way the store must stand above the sign-in context that
  // refers to it.
  test_support::RecordingShell shell_;
  platform::Runtime runtime_{2};
  MemoryStore store_;
  auth::AuthContext auth_{store_};
  std::unique_ptr<sync::SyncEngine> engine_;
  std::unique_ptr<sync::LiveSync> live_;
  std::unique_ptr<Dispatcher> dispatcher_;
};

TEST_F(SyncCommands, WithoutASignedInUserTheEngineIsNotStarted) {
  // Both commands would set the engine to work for a user, so each has to be refused before it
  // does anything; the state read afterwards is still empty.
  for (const auto& [name, args] : std::vector<std::pair<std::string, json>>{
           {"sync_control_start", json::object()},
           {"sync_update_boxes_state", {{"spheres", json::array()}}}}) {
    const auto outcome = call(name, args);
    EXPECT_FALSE(outcome.ok) << name;
    EXPECT_EQ(outcome.value, "user_not_authenticated") << name;
  }
  // Reading the state needs no one.
  EXPECT_EQ(json(call("sync_state").value), (json{{"boxes", json::object()}, {"errorCount", 0}, {"paused", false}}));
}

TEST_F(SyncCommands, ListedSpheresBecomeBoxesThatTheStateAndItsEventShow) {
  signIn();
  const auto outcome = call("sync_update_boxes_state",
                            {{"spheres", {{{"external_id", "one"}, {"name", "One"}}, {{"external_id", "two"}, {"name", "Two"}}}}});
  ASSERT_TRUE(outcome.ok) << outcome.value.dump();

  const json state = call("sync_state").value;
  // The whole object is compared, so a field added to or removed from a box's state fails here. A
  // newly listed box starts switched off, with status 0 and no progress.
  const json expectedBox = {{"name", "One"}, {"status", 0}, {"mode", 0}, {"dirty", false}, {"updatedAt", 0}, {"storage", "full"}, {"progress", nullptr}};
  EXPECT_EQ(state["boxes"]["one"], expectedBox);
  EXPECT_EQ(state["boxes"]["two"]["name"], "Two");
  EXPECT_EQ(state["errorCount"], 0);

  // An earlier event may show fewer boxes, so the wait is for one that has both.
  const auto event = stateEvent([](const json& payload) { return payload["boxes"].size() == 2; });
  ASSERT_TRUE(event) << "no sync://state event with both boxes";
  // The event carries the same JSON as the command's answer, so the page can treat the two alike.
  EXPECT_EQ(*event, state);

  // Listing again without "two" drops it (it never had a folder).
  ASSERT_TRUE(call("sync_update_boxes_state", {{"spheres", {{{"external_id", "one"}, {"name", "One"}}}}}).ok);
  EXPECT_FALSE(json(call("sync_state").value)["boxes"].contains("two"));
}

TEST_F(SyncCommands, BadCallsAreRefusedAndChangeNothing) {
  signIn();
  ASSERT_TRUE(call("sync_update_boxes_state", {{"spheres", {{{"external_id", "one"}, {"name", "One"}}}}}).ok);
  const json before = call("sync_state").value;

  // The calls cover unknown boxes, missing arguments, a storage value outside the accepted set and
  // a list of the wrong type. Each is made while signed in, so the refusal cannot come from the
  // sign-in check.
  const std::vector<std::pair<std::string, json>> calls = {
      {"sync_start_box", {{"externalId", "unknown"}}},
      {"sync_force_box", {{"externalId", "unknown"}}},
      {"sync_desync_box", {{"externalId", "one"}}},  // deleteFiles missing
      {"sync_start_box", json::object()},
      {"sync_set_box_storage", {{"externalId", "one"}, {"storage", "cloud"}}},
      {"sync_set_box_storage", {{"externalId", "unknown"}, {"storage", "onDemand"}}},
      {"sync_free_up_space", json::object()},
      {"sync_update_boxes_state", {{"spheres", {{{"external_id", "three"}}}}}},  // no name
      {"sync_update_boxes_state", {{"spheres", "one"}}},
  };
  for (const auto& [name, args] : calls) {
    const auto outcome = call(name, args);
    EXPECT_FALSE(outcome.ok) << name << " " << args.dump();
    // An unknown box is reported in the same way as a malformed argument.
    EXPECT_THAT(outcome.value.get<std::string>(), ::testing::StartsWith("invalid args")) << name;
  }
  // Comparing the complete state shows that box "one" was left as it was and that the nameless
  // "three" was not half added.
  EXPECT_EQ(json(call("sync_state").value), before);
}

TEST_F(SyncCommands, SwitchingAnIdleBoxOffKeepsItsStateAndCanDeleteItsFolder) {
  signIn();
  ASSERT_TRUE(call("sync_update_boxes_state", {{"spheres", {{{"external_id", "one"}, {"name", "One"}}}}}).ok);
  const fs::path folder = engine_->folders().boxFolder("one");
  // The box was not started, so the test makes the folder itself, at the path the engine would
  // use.
  fs::create_directories(folder);
  std::ofstream(folder / "kept.txt") << "x";

  ASSERT_TRUE(call("sync_desync_box", {{"externalId", "one"}, {"deleteFiles", false}}).ok);
  EXPECT_TRUE(fs::exists(folder / "kept.txt"));
  // The box is already off by now, and asking again with deleteFiles set must still remove the
  // folder.
  ASSERT_TRUE(call("sync_desync_box", {{"externalId", "one"}, {"deleteFiles", true}}).ok);
  EXPECT_FALSE(fs::exists(folder));
  // Deleting the folder does not remove the box: it stays in the state, switched off.
  EXPECT_EQ(json(call("sync_state").value)["boxes"]["one"]["status"], 0);
}

// The page lists the boxes as soon as the platform answers, which may be before the engine read
// its store: a box the user had on must come back on, not be replaced by a fresh box that is off
// (the store's copy overwritten with it, the user's choice gone for good).
TEST_F(SyncCommands, ABoxTheUserHadOnStaysOnWhenTheListComesBeforeTheStoredState) {
  {
    // Stands for a previous run that used the same locations. The fixture's engine already exists
    // but has not been told to load its store, which is the situation under test.
    sync::SyncEngine earlier(sync::EngineLocations{home_ / ".sync", (home_ / "Documents").string()});
    sync::BoxState box;
    box.name = "One";
    box.status = sync::SyncStatus::SYNCED;
    earlier.kept().putBox("one", std::move(box));
    // Writes the box to disk before this engine goes away, so that the next one has something to
    // find.
    earlier.kept().flush();
  }
  signIn();
  // The list deliberately comes before the subscription, the order in which a fresh box could
  // replace the stored one.
  ASSERT_TRUE(call("sync_update_boxes_state", {{"spheres", {{{"external_id", "one"}, {"name", "One"}}}}}).ok);
  ASSERT_TRUE(call("sync_subscribe_synced_boxes").ok);
  EXPECT_EQ(json(call("sync_state").value)["boxes"]["one"]["status"], static_cast<int>(sync::SyncStatus::SYNCED));
  // Puts the engine's present view on disk. Without this the check below might read only what the
  // earlier engine wrote and miss an overwrite still waiting in memory.
  engine_->kept().flush();
  // A third engine shares no memory with the others, so what it loads can only have come from the
  // store.
  sync::SyncEngine later(sync::EngineLocations{home_ / ".sync", (home_ / "Documents").string()});
  ASSERT_TRUE(later.control().loadStoredState());
  ASSERT_TRUE(later.state().getBox("one"));
  EXPECT_EQ(later.state().getBox("one")->status, sync::SyncStatus::SYNCED) << "the store keeps the box on";
}

}  // namespace
}  // namespace tessary::commands
