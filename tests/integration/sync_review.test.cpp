// Faults found by reviewing the engine, each shown on the real local stack: a switch-off that a
// pass ending at the same moment undid, links that published files from outside the box,
// names that only looked like office files, a version sent as "README.", saving and state
// events held up by passes, an item gone from the platform judged by a refusal's wording.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include "core/commands/sync_commands.hpp"
#include "core/sync/model/resource_node_json.hpp"
#include "integration/support/engine_fixture.hpp"
#include "unit/support/recording_shell.hpp"

namespace tessary::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using sync::SyncMode;
using sync::SyncStatus;

class Review : public EngineTest {
 protected:
  void setStatus(SyncStatus status) {
    engine_->kept().setStatus(kBox, status);
    engine_->kept().setMode(kBox, SyncMode::AUTO);
  }
};

// A pass started on a synchronised box (as a change on the platform starts one) while the user
// switches the box off, the switch landing at many points of the pass: the switch wins, always.
TEST_F(Review, ASwitchOffWinsOverAPassEndingAtTheSameTime) {
  for (int i = 0; i < 3; ++i) remoteFile("/seed" + std::to_string(i) + ".txt", "seed");
  syncOnce();
  ASSERT_EQ(box().status, SyncStatus::SYNCED);

  for (int delayMs = 0; delayMs <= 120; delayMs += 4) {
    SCOPED_TRACE("switched off after " + std::to_string(delayMs) + " ms");
    remoteFile("/new" + std::to_string(delayMs) + ".txt", "more");
    setStatus(SyncStatus::SYNCED);
    auto pass = std::async(std::launch::async, [this] {
      engine_->control().forceBoxSync(kBox, context_);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    engine_->control().desyncBox(kBox, context_, false);
    pass.get();

    const auto state = box();
    EXPECT_EQ(state.status, SyncStatus::UNSYNCED);
    EXPECT_EQ(state.mode, SyncMode::AUTO);
    const auto operations = boxOperations();
    EXPECT_TRUE(operations.conflicted.empty() && operations.forbidden.empty() && operations.exceptions.empty());
    if (HasFailure()) break;
  }
}

TEST_F(Review, ABoxWithoutStateFailsWithTheStateText) {
  try {
    engine_->control().passUntilClean("no_such_box", context_);
    ADD_FAILURE() << "no failure";
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.name(), "StateError");
    EXPECT_EQ(failure.message(), "Failed to retrieve boxes state for box no_such_box");
  }
  try {
    engine_->control().switchBoxOn("no_such_box", context_);
    ADD_FAILURE() << "no failure";
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.message(), "Failed to retrieve boxes state for box no_such_box");
  }
}

// Links in a box folder are neither followed nor sent, and nothing the platform sends is
// written through them.
TEST_F(Review, SymbolicLinksNeverLeakOrWriteOutsideTheBox) {
  const fs::path secrets = home_ / "secrets";
  fs::create_directories(secrets);
  std::ofstream(secrets / "id_key") << "private key";
  const fs::path outside = home_ / "outside.txt";
  std::ofstream(outside) << "outside the box";
  writeLocal("/plain.txt", "plain");
  fs::create_directory_symlink(secrets, local("/keys"));
  fs::create_symlink(outside, local("/link.txt"));
  makeLocalFolder("/Docs");
  fs::create_directory_symlink(secrets, local("/Docs/more keys"));

  syncOnce();
  EXPECT_EQ(platformTree(), (TreeSummary{{"/plain.txt", {false, 5, sha256Hex("plain")}}, {"/Docs", {true, 0, ""}}}));

  // The platform has items at the links' names: nothing of them lands outside the box.
  remoteFile("/keys/planted.txt", "planted");
  remoteFile("/link.txt", "overwritten?");
  syncOnce();
  syncOnce();
  EXPECT_FALSE(fs::exists(secrets / "planted.txt"));
  EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(secrets), fs::directory_iterator()),
            std::vector<fs::path>{secrets / "id_key"});
  std::ifstream in(outside);
  std::string text;
  std::getline(in, text);
  EXPECT_EQ(text, "outside the box");
  EXPECT_TRUE(fs::is_symlink(local("/keys")));
  EXPECT_TRUE(fs::is_symlink(local("/link.txt")));
  EXPECT_TRUE(remoteItem("/keys/id_key").is_null());
}

// Ignore rules look at each item's own name: a folder named like an office owner file does not
// hide what is in it.
TEST_F(Review, IgnoreRulesLookAtTheItemsOwnName) {
  writeLocal("/~$drafts/report.docx", "report");
  writeLocal("/~$drafts/~$report.docx", "owner file");
  writeLocal("/.~lock.old/notes.txt", "in a folder named like a lock file");
  syncOnce();
  EXPECT_FALSE(remoteItem("/~$drafts/report.docx").is_null());
  EXPECT_FALSE(remoteItem("/.~lock.old/notes.txt").is_null());
  EXPECT_TRUE(remoteItem("/~$drafts/~$report.docx").is_null());
  EXPECT_TRUE(boxOperations().exceptions.empty());
}

// A new version of a file without extension is sent under the file's own name.
TEST_F(Review, ANewVersionIsSentUnderTheFilesFullName) {
  const std::vector<std::pair<std::string, std::string>> cases = {{"/README", "README"}, {"/plan.docx", "plan.docx"}};
  for (const auto& [path, name] : cases) remoteFile(path, "v1", {{"versioned", true}});
  syncOnce();
  for (const auto& [path, name] : cases) writeLocal(path, "v2 from here");
  syncOnce();
  for (const auto& [path, name] : cases) {
    const json item = remoteItem(path);
    ASSERT_FALSE(item.is_null()) << path;
    EXPECT_EQ(item["sha256"], sha256Hex("v2 from here")) << path;
    EXPECT_EQ(item["content_name"], name) << path;
  }
}

// The platform removed an item and answers a read of it with a refusal worded in a way the
// engine never saw: the listing, not the wording, says it is gone, and the local copy goes.
TEST_F(Review, AnItemGoneFromThePlatformIsRemovedWhateverTheRefusalSays) {
  const auto top = remoteFile("/top.txt", "top");
  const auto deep = remoteFile("/Folder/deep.txt", "deep");
  remoteFile("/Folder/stays.txt", "stays");
  syncOnce();
  remoteDelete(top);
  remoteDelete(deep);
  for (const auto id : {top, deep}) {
    fault({{"method", "GET"}, {"path_prefix", "/api/boxresources/" + std::to_string(id)}, {"status", 404},
           {"body", json{{"error", {{"message", "Resource " + std::to_string(id) + " does not exist"}}}}}});
  }
  syncOnce();
  EXPECT_TRUE(boxOperations().exceptions.empty()) << json(boxOperations().exceptions.size());
  EXPECT_FALSE(fs::exists(local("/top.txt")));
  EXPECT_FALSE(fs::exists(local("/Folder/deep.txt")));
  EXPECT_EQ(readLocal("/Folder/stays.txt"), "stays");
  expectBoxEqualsPlatform();
}

// Any change request or creation sent from now on fails, so a pass that sends one shows it.
void refuseChangeRequests(Review& test) {
  for (const char* method : {"POST", "PUT"}) {
    test.fault({{"method", method}, {"path_prefix", "/api"}, {"status", 500}, {"count", 1000}});
  }
}

// A local extension change (among the extensions the platform takes) reaches the platform as the file under its new full name, and the
// two sides then agree: the next pass sends nothing.
TEST_F(Review, ALocalExtensionChangeConverges) {
  remoteFile("/doc.txt", "the text");
  remoteFile("/Folder/notes.csv", "notes");
  syncOnce();
  renameLocal("/doc.txt", "/doc.doc");
  renameLocal("/Folder/notes.csv", "/Folder/notes.txt");
  syncOnce();
  EXPECT_TRUE(boxOperations().exceptions.empty());
  EXPECT_TRUE(remoteItem("/doc.txt").is_null());
  EXPECT_TRUE(remoteItem("/Folder/notes.csv").is_null());
  EXPECT_EQ(readLocal("/doc.doc"), "the text");
  expectBoxEqualsPlatform();

  refuseChangeRequests(*this);
  syncOnce();
  EXPECT_TRUE(boxOperations().exceptions.empty()) << "a request was sent again";
  EXPECT_EQ(box().status, SyncStatus::SYNCED);
  expectBoxEqualsPlatform();
}

// Names typed on this system come precomposed (form C); the platform's arrive in form D. One
// name in both forms is one item: sent once, followed when renamed there, never doubled.
TEST_F(Review, AccentedNamesConvergeWhateverTheirForm) {
  const std::string composed = "\u00e9t\u00e9";           // "été", as a keyboard here writes it
  const std::string decomposed = "e\u0301te\u0301";       // the same name in form D
  writeLocal("/" + composed + ".txt", "summer");
  makeLocalFolder("/Caf\u00e9");
  writeLocal("/Caf\u00e9/menu.txt", "menu");
  remoteFile("/platform-c-\u00e0.txt", "form C on the platform");
  remoteFile("/platform-d-a\u0300.txt", "form D on the platform");
  syncOnce();
  EXPECT_TRUE(boxOperations().exceptions.empty());
  expectBoxEqualsPlatform();
  EXPECT_TRUE(fs::exists(local("/" + composed + ".txt")));  // the user's name stays as typed

  refuseChangeRequests(*this);
  syncOnce();
  syncOnce();
  EXPECT_TRUE(boxOperations().exceptions.empty()) << "a request was sent again";
  EXPECT_EQ(box().status, SyncStatus::SYNCED);
  stack_->admin("DELETE", "/faults");

  // Renamed on the platform: the local file follows, with no conflict.
  remoteRename(remoteId("/" + decomposed + ".txt"), "automne");
  remoteRename(remoteId("/Caf\u00e9"), "Bistro");
  syncOnce();
  const auto operations = boxOperations();
  EXPECT_TRUE(operations.conflicted.empty());
  EXPECT_TRUE(operations.exceptions.empty());
  EXPECT_EQ(readLocal("/automne.txt"), "summer");
  EXPECT_EQ(readLocal("/Bistro/menu.txt"), "menu");
  EXPECT_FALSE(fs::exists(local("/" + composed + ".txt")));
  expectBoxEqualsPlatform();
}

// The platform adds an item whose name differs from a local one only in form: it is the same
// name, so no second file appears beside the user's.
TEST_F(Review, NoSecondLocalFileDiffersOnlyInNormalisation) {
  writeLocal("/r\u00e9sum\u00e9.txt", "same bytes");
  remoteFile("/re\u0301sume\u0301.txt", "same bytes");
  syncOnce();
  std::size_t files = 0;
  for (const auto& entry : fs::directory_iterator(boxFolder())) files += entry.is_regular_file() ? 1 : 0;
  EXPECT_EQ(files, 1u);
  EXPECT_EQ(platformCount(), 1u);
  EXPECT_TRUE(boxOperations().conflicted.empty());
}

// Six boxes in passes at once hold every worker of the program's pool: the state is still saved
// and state events still go out meanwhile.
class BusyPool : public Review {
 protected:
  test_support::RecordingShell shell_;
};

TEST_F(BusyPool, SavingAndStateEventsGoOnWhileSixBoxesPass) {
  platform::Runtime& workers = *runtime_;  // the pool passes run on, as in the program
  commands::announce_sync_state(*engine_, shell_, workers);
  std::vector<std::string> boxes{kBox};
  for (int i = 1; i < 6; ++i) {
    const std::string id = "busy_box_" + std::to_string(i);
    stack_->admin("POST", "/spheres",
                  {{"external_id", id}, {"name", "Busy " + std::to_string(i)}, {"box_enabled", true}, {"members", members()}});
    sync::BoxState state;
    state.name = "Busy " + std::to_string(i);
    state.status = SyncStatus::IN_PROGRESS;
    engine_->kept().putBox(id, state);
    boxes.push_back(id);
  }
  for (const auto& id : boxes) {
    fault({{"method", "GET"}, {"path_prefix", "/api/spheres/" + id + "/boxresources"}, {"delay_ms", 3000}, {"count", 1}});
  }
  engine_->kept().flush();
  std::atomic<int> ended{0};
  for (const auto& id : boxes) {
    workers.post([this, id, &ended] {
      try {
        engine_->control().forceBoxSync(id, context_);
      } catch (...) {
      }
      ++ended;
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(600));  // every worker now waits on a listing
  ASSERT_EQ(ended.load(), 0);

  const std::size_t writesBefore = storeWrites();
  engine_->kept().renameBox(kBox, "Renamed while busy");
  bool announced = false;
  bool saved = false;
  for (int i = 0; i < 30 && !(announced && saved); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    for (const auto& event : shell_.events()) {
      if (event.name == "sync://state" && event.payload["boxes"][kBox]["name"] == "Renamed while busy") announced = true;
    }
    saved = storeWrites() > writesBefore;
  }
  EXPECT_EQ(ended.load(), 0) << "the passes ended before the check: it proves nothing";
  EXPECT_TRUE(announced) << "no state event while the passes ran";
  EXPECT_TRUE(saved) << "no store write while the passes ran";

  // Switched off, the passes end at their next check and the queued ones at once.
  for (const auto& id : boxes) engine_->control().desyncBox(id, context_, false);
  for (int i = 0; i < 200 && ended.load() < static_cast<int>(boxes.size()); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(ended.load(), static_cast<int>(boxes.size()));
}

}  // namespace
}  // namespace tessary::testing
