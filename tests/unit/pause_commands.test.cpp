// The user's pause through its commands, on an engine over temporary files and no platform: the
// pause is kept in ".info", survives a new start, gates every pass before it asks anything of
// the platform, and a pause that cannot be kept changes nothing.
#include "core/commands/pause_commands.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "core/commands/dispatcher.hpp"
#include "core/commands/sync_commands.hpp"
#include "core/platform/application_store.hpp"
#include "core/platform/runtime.hpp"
#include "support/recording_shell.hpp"

namespace tessary::commands {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

class NoStore final : public auth::CredentialStore {
 public:
  std::string get_auth_data() override { return std::string(auth::not_found_text); }
  void set_auth_data(const std::string&) override {}
  void delete_auth_data() override {}
};

// One program start: an engine, its pause and the commands over the same files.
struct Start {
  explicit Start(const fs::path& home)
      : engine(sync::EngineLocations{home / ".sync", (home / "Documents").string()},
               // Nothing answers here: a pass that got as far as the platform would fail.
               sync::RemoteResources()),
        live(engine, runtime.executor()),
        pause(engine, live, auth, runtime) {
    pause.restore();
    auto table = std::make_shared<CommandTable>();
    add_sync_commands(*table, engine, live, auth, runtime);
    add_pause_commands(*table, pause);
    announce_sync_state(engine, shell, runtime);
    dispatcher = std::make_unique<Dispatcher>(shell, runtime, table);
  }
  ~Start() {
    live.stop();
    runtime.join();
  }
  test_support::Outcome call(const std::string& name) { return test_support::call(*dispatcher, name, json::object()); }

  test_support::RecordingShell shell;
  platform::Runtime runtime{2};
  NoStore store;
  auth::AuthContext auth{store};
  sync::SyncEngine engine;
  sync::LiveSync live;
  PauseSwitch pause;
  std::unique_ptr<Dispatcher> dispatcher;
};

class PauseCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = fs::temp_directory_path() / ("tessary-pause-" + std::to_string(std::random_device()()));
    fs::create_directories(home_ / "Documents");
    fs::create_directories(home_ / "config");
    ::setenv("XDG_CONFIG_HOME", (home_ / "config").c_str(), 1);
  }
  void TearDown() override { fs::remove_all(home_); }
  json info() const { return platform::application_store(".info").entries(); }
  fs::path home_;
};

TEST_F(PauseCommands, APauseIsShownKeptInInfoAndHeldByTheNextStart) {
  {
    Start start(home_);
    // Nothing synchronised: allowed, and shown.
    EXPECT_EQ(start.call("sync_pause").value, json(nullptr));
    EXPECT_EQ(start.call("sync_state").value["paused"], true);
    EXPECT_EQ(info()["paused"], true);
  }
  {
    Start again(home_);
    EXPECT_EQ(again.call("sync_state").value["paused"], true);
    EXPECT_EQ(again.call("sync_resume").value, json(nullptr));
    EXPECT_EQ(again.call("sync_state").value["paused"], false);
    EXPECT_EQ(info()["paused"], false);
  }
  Start third(home_);
  EXPECT_EQ(third.call("sync_state").value["paused"], false);
}

TEST_F(PauseCommands, WhilePausedAPassAskedForMarksItsBoxInsteadAndResumeGivesIt) {
  Start start(home_);
  sync::BoxState on;
  on.name = "Projects";
  on.status = sync::SyncStatus::SYNCED;
  start.engine.kept().putBox("labs_projects", on);
  sync::BoxState off;
  off.name = "Team";
  start.engine.kept().putBox("labs_team", off);
  ASSERT_TRUE(start.call("sync_pause").ok);

  // Without the gate this would ask the platform for the rights first, and fail.
  for (const char* externalId : {"labs_projects", "labs_team"}) {
    EXPECT_NO_THROW(start.engine.control().forceBoxSync(externalId, platform::CallContext{})) << externalId;
  }
  const auto box = start.engine.state().getBox("labs_projects");
  EXPECT_EQ(box->status, sync::SyncStatus::SYNCED);
  EXPECT_EQ(box->mode, sync::SyncMode::AUTO);
  EXPECT_TRUE(box->dirty);
  EXPECT_FALSE(start.engine.state().getBox("labs_team")->dirty);  // off: nothing to pass

  EXPECT_EQ(start.engine.control().resume(platform::CallContext{}), std::vector<std::string>{"labs_projects"});
  EXPECT_FALSE(start.engine.state().paused());
}

TEST_F(PauseCommands, APauseThatCannotBeKeptChangesNothing) {
  // Something else holds the application folder's name: ".info" cannot be written.
  std::ofstream(home_ / "config" / "com.tessary.drive") << "not a folder";
  Start start(home_);
  const auto outcome = start.call("sync_pause");
  EXPECT_FALSE(outcome.ok);
  EXPECT_NE(outcome.value.get<std::string>().find("(os error"), std::string::npos) << outcome.value;
  EXPECT_EQ(start.call("sync_state").value["paused"], false);
  EXPECT_FALSE(start.engine.state().paused());
}

}  // namespace
}  // namespace tessary::commands
