// A push handler (or a task done for the platform) changes a local item only when it is still
// the copy the internal tree recorded; otherwise a pass of the box meets both changes. Whatever
// the pair of changes, nothing of either user is lost: both sides end equal, or the user has an
// entry to decide on.
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "core/sync/control/box_lanes.hpp"
#include "core/sync/local/ignored_paths.hpp"
#include "integration/support/live_fixture.hpp"

namespace tessary::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;

// Both texts differ from each other and from what the platform files are first filled with, so
// finding one of them afterwards tells whose version survived.
const std::string kMine = "my edit, not yet sent";
const std::string kTheirs = "their edit";

// Whether some file of the tree holds that content.
bool holds(const TreeSummary& tree, const std::string& content) {
  // The tree summary is searched by digest, not by path, so an edit kept under another name (after
  // a rename, or as a second copy) still counts as not lost.
  const std::string digest = sha256Hex(content);
  for (const auto& [path, item] : tree) {
    if (!item.folder && item.sha256 == digest) return true;
  }
  return false;
}

// The user is a plain member (so another user can hide items from them); the local quiet period
// is long enough that the platform's message is handled before the pass the local change asks for.
class LivePairTest : public LiveSyncTest {
 public:
  json members() const override {
    return json::array({{{"login", "demo"}, {"roles", {"MEMBER"}}}, {{"login", "alice"}, {"roles", {"ADMIN"}}}});
  }
  sync::LiveSyncTimings liveTimings() const override {
    sync::LiveSyncTimings timings = LiveSyncTest::liveTimings();
    // settle() sleeps 2500 ms between its two checks to outlast these 2 s; raising this value
    // means raising that sleep too.
    timings.localQuiet = 2s;
    return timings;
  }
  // Every pass and handler the pair started has ended, the watcher's late pass included.
  void settle() {
    // Quiet takes four conditions together: no pass in progress, mode back to AUTO, no process
    // still counted, and the box's lane free. One alone could hold for a moment between two steps.
    const auto quiet = [&] {
      const auto state = box();
      return state.status != sync::SyncStatus::IN_PROGRESS && state.mode == sync::SyncMode::AUTO &&
             state.processCounter == 0 && !engine_->control().lanes().busy(kBox);
    };
    // Right after the changes nothing may have started yet and the box would look quiet, so some
    // time passes before the first check.
    std::this_thread::sleep_for(500ms);
    ASSERT_TRUE(eventually(quiet, 30s));
    // A local change asks for its pass after the 2 s quiet period. 2500 ms leaves about half a
    // second for that pass to start, and the second check then waits for its end.
    std::this_thread::sleep_for(2500ms);
    ASSERT_TRUE(eventually(quiet, 30s));
  }
  // The cases branch on this: with a conflict entry the user decides and the two sides may still
  // differ, without one they have to be equal.
  bool conflicted() { return !boxOperations().conflicted.empty(); }
};

// One case of the suite: act makes both changes once live sync runs, expect judges the outcome
// after settle().
struct Pair {
  // Also becomes the suffix of the generated test name, so it has to be unique in the list and
  // made of characters GoogleTest accepts there, such as letters and digits.
  std::string name;
  std::string owner;  // of the file /doc.txt, versioned (a member may write a versioned file)
  // The first number is the platform id of /doc.txt, the second that of the folder /Team; a case
  // leaves the one it doesn't need unnamed.
  std::function<void(LivePairTest&, std::int64_t id, std::int64_t folder)> act;
  std::function<void(LivePairTest&)> expect;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name; without it a
// failure would show the raw bytes of the struct.
void PrintTo(const Pair& pair, std::ostream* out) { *out << pair.name; }

class LivePairs : public LivePairTest, public ::testing::WithParamInterface<Pair> {};

TEST_P(LivePairs, NothingIsLostAndBothSidesAgreeOrTheUserDecides) {
  const Pair& pair = GetParam();
  // The platform is filled before live sync starts, so that act changes items both sides already
  // share, not items still on their way.
  remoteFolder("/Dest");
  const auto folder = remoteFolder("/Team");
  remoteFile("/Team/inside.txt", "inside", {{"versioned", true}});
  const auto id = remoteFile("/doc.txt", "shared start", {{"versioned", true}}, pair.owner);
  startLive();
  pair.act(*this, id, folder);
  settle();
  pair.expect(*this);
}

INSTANTIATE_TEST_SUITE_P(
    LocalAndRemoteChanges, LivePairs,
    ::testing::Values(
        Pair{"LocalEditRemoteRename", "alice",
             [](LivePairTest& t, std::int64_t id, std::int64_t) {
               // The local write comes first: within the quiet period it is still unsent when the
               // message about the rename arrives, which is the meeting this case is about.
               t.writeLocal("/doc.txt", kMine);
               t.remoteRename(id, "renamed");
             },
             [](LivePairTest& t) {
               // Checked with or without a conflict: the user's text has to be somewhere in the
               // local tree, whatever name it ended under.
               EXPECT_TRUE(holds(t.localTree(), kMine));
               if (!t.conflicted()) {
                 // An entry without a digest gives an empty string here, which equals no digest,
                 // so it fails as a mismatch. Passing needs the new name and the user's content
                 // together.
                 EXPECT_EQ(t.remoteItem("/renamed.txt").value("sha256", ""), sha256Hex(kMine)) << "edit dropped";
                 t.expectBoxEqualsPlatform();
               }
             }},
        Pair{"LocalEditRemoteMove", "alice",
             [](LivePairTest& t, std::int64_t id, std::int64_t) {
               t.writeLocal("/doc.txt", kMine);
               t.remoteMove(id, "/Dest");
             },
             [](LivePairTest& t) {
               EXPECT_TRUE(holds(t.localTree(), kMine));
               if (!t.conflicted()) {
                 // The move changes the folder and not the name, so the merged result is
                 // /Dest/doc.txt holding the local edit.
                 EXPECT_EQ(t.remoteItem("/Dest/doc.txt").value("sha256", ""), sha256Hex(kMine)) << "edit dropped";
                 t.expectBoxEqualsPlatform();
               }
             }},
        Pair{"LocalEditRemoteRestrictOfTheFile", "alice",
             [](LivePairTest& t, std::int64_t id, std::int64_t) {
               t.writeLocal("/doc.txt", kMine);
               t.remoteRestrict(id);
             },
             [](LivePairTest& t) {
               // Agreement isn't accepted as an outcome here: the edit has to stay at its own path
               // and the user has to get an entry.
               EXPECT_EQ(t.readLocal("/doc.txt"), kMine);
               EXPECT_TRUE(t.conflicted());
             }},
        Pair{"LocalAdditionsRemoteRestrictOfTheirFolder", "alice",
             [](LivePairTest& t, std::int64_t, std::int64_t folder) {
               // Two kinds of unsent work in one folder: an edit of a file the platform knows, and
               // a file it has never had.
               t.writeLocal("/Team/inside.txt", kMine);
               t.writeLocal("/Team/mine.txt", "never sent");
               t.remoteRestrict(folder);
             },
             [](LivePairTest& t) {
               EXPECT_EQ(t.readLocal("/Team/inside.txt"), kMine);
               EXPECT_EQ(t.readLocal("/Team/mine.txt"), "never sent");
               // Sent again, or (the platform holds a hidden folder of that name) the user is told.
               EXPECT_TRUE(t.box().status == sync::SyncStatus::ERROR || holds(t.platformTree(), kMine));
             }},
        Pair{"LocalEditRemoteDelete", "demo",
             [](LivePairTest& t, std::int64_t id, std::int64_t) {
               t.writeLocal("/doc.txt", kMine);
               t.remoteDelete(id);
             },
             [](LivePairTest& t) {
               // The edit outweighs the deletion: if no conflict is shown, the content has to be
               // on the platform again, at whatever path.
               EXPECT_TRUE(holds(t.localTree(), kMine));
               if (!t.conflicted()) {
                 EXPECT_TRUE(holds(t.platformTree(), kMine)) << "edit dropped";
                 t.expectBoxEqualsPlatform();
               }
             }},
        Pair{"LocalDeleteRemoteRename", "demo",
             [](LivePairTest& t, std::int64_t id, std::int64_t) {
               t.removeLocal("/doc.txt");
               t.remoteRename(id, "renamed");
             },
             [](LivePairTest& t) {
               // The deletion wins (or the user decides); never brought back behind the user.
               if (!t.conflicted()) {
                 // Both names are checked, because the file could come back under the new name
                 // through the rename or under the old one from the recorded state.
                 EXPECT_FALSE(fs::exists(t.local("/renamed.txt")));
                 EXPECT_FALSE(fs::exists(t.local("/doc.txt")));
                 t.expectBoxEqualsPlatform();
               }
             }},
        Pair{"RemoteEditLocalRename", "demo",
             [](LivePairTest& t, std::int64_t id, std::int64_t) {
               // The two changes touch different things, so they can be combined: the name comes
               // from the local side and the content from the platform, giving /mine.txt with
               // their text.
               t.renameLocal("/doc.txt", "/mine.txt");
               t.remoteContent(id, kTheirs);
             },
             [](LivePairTest& t) {
               EXPECT_TRUE(holds(t.platformTree(), kTheirs));
               if (!t.conflicted()) {
                 EXPECT_EQ(t.remoteItem("/mine.txt").value("sha256", ""), sha256Hex(kTheirs));
                 t.expectBoxEqualsPlatform();
               }
             }}),
    [](const ::testing::TestParamInfo<Pair>& info) { return info.param.name; });

// Handlers called one at a time, without the watcher: what each leaves for a pass.
class HandlerRule : public LiveSyncTest {};

TEST_F(HandlerRule, AnItemTheUserDeletedOrRenamedIsNotBroughtBack) {
  struct Case {
    const char* name;
    std::function<void(HandlerRule&)> localChange;
    // Every path the platform may hold at the end: none once the deletion is passed on, just
    // /kept.txt once the rename is.
    std::set<std::string> platformAfter;
  };
  const std::vector<Case> cases = {
      {"deleted", [](HandlerRule& t) { t.removeLocal("/known.txt"); }, {}},
      {"renamed", [](HandlerRule& t) { t.renameLocal("/known.txt", "/kept.txt"); }, {"/kept.txt"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one platform and the final comparison takes in all its paths, so files left
    // by an earlier round have to go first.
    for (const auto& [path, item] : platformTree()) {
      if (!item.folder) remoteDelete(remoteId(path));
    }
    const auto id = remoteFile("/known.txt", "known");
    // This pass records /known.txt in the internal tree. The local change after it is therefore a
    // deletion or rename of a known item, not an item that was never received.
    syncOnce();
    c.localChange(*this);
    sync::LiveSync live(*engine_, runtime_->executor());
    // Taken before the handler runs and handed to passDone to recognise a later pass; the 5 ms
    // that follow keep a new timestamp from equalling this one.
    const auto before = box().updatedAt;
    std::this_thread::sleep_for(5ms);
    // The message of the item's own creation, late.
    live.handlers().processAdd({{"externalId", kBox}, {"id", id}}, context_);
    // Checked as soon as the handler returns: it must not download the file itself. The pass
    // awaited next carries the user's change to the platform.
    EXPECT_FALSE(fs::exists(local("/known.txt")));
    ASSERT_TRUE(eventually([&] { return passDone(live, before); }));
    std::set<std::string> paths;
    for (const auto& [path, item] : platformTree()) paths.insert(path);
    EXPECT_EQ(paths, c.platformAfter);
    expectBoxEqualsPlatform();
  }
}

TEST_F(HandlerRule, AMessageQueuedBeforeAPauseWaitsForTheResume) {
  syncOnce();
  // Created after the pass, so the box can learn of it through the handler alone.
  const auto id = remoteFile("/late.txt", "late");
  sync::LiveSync live(*engine_, runtime_->executor());
  std::thread handler;
  {
    // The test holds the box's lane itself, so the handler's thread has to queue behind it. The
    // inner scope ends after the pause is set, and the handler gets its turn in a box already
    // paused.
    sync::BoxLanes::Ticket ticket(engine_->control().lanes(), kBox);
    auto lane = engine_->control().lanes().enter(kBox);
    handler = std::thread([&] { live.handlers().processAdd({{"externalId", kBox}, {"id", id}}, context_); });
    std::this_thread::sleep_for(300ms);  // the message waits for the lane
    engine_->kept().pause(true);
  }
  // Joined before the checks, so they see the state the handler left and not one it is still
  // changing.
  handler.join();
  EXPECT_FALSE(fs::exists(local("/late.txt")));
  // The message isn't dropped: nothing is written and no pass starts, but the dirty mark stays for
  // later.
  EXPECT_TRUE(box().dirty) << "not marked for the resume's pass";
  EXPECT_EQ(live.passesStarted(), 0u);
}

TEST_F(HandlerRule, AnItemOfAnotherSphereIsNeverWritten) {
  stack_->admin("POST", "/spheres",
                {{"external_id", "engine_box_2"}, {"name", "Off Box"}, {"box_enabled", true}, {"members", members()}});
  const auto other = stack_->admin("POST", "/spheres/engine_box_2/resources",
                                   {{"as", "alice"}, {"path", "/other.txt"}, {"type", "file"}, {"content", "other"}})["id"]
                         .get<std::int64_t>();
  // The second box is known to the engine but switched to UNSYNCED, so the handlers could find a
  // place for the item and still must not use it.
  sync::BoxState off;
  off.name = "Off Box";
  off.status = sync::SyncStatus::UNSYNCED;
  engine_->kept().putBox("engine_box_2", off);
  syncOnce();
  // The directory has to exist, since fs::is_empty throws for a missing path; empty now, it shows
  // any file written later.
  engine_->folders().createBoxDirectory("engine_box_2");
  sync::LiveSync live(*engine_, runtime_->executor());
  // The message names this box while the id belongs to the other sphere, so the message's own box
  // can't be taken as proof of where the item lives. Adding and updating are both tried.
  live.handlers().processAdd({{"externalId", kBox}, {"id", other}}, context_);
  live.handlers().processUpdate({{"externalId", kBox}, {"id", other}}, context_);
  EXPECT_TRUE(fs::is_empty(engine_->folders().boxFolder("engine_box_2"))) << "written into a box that is off";
  EXPECT_FALSE(fs::exists(local("/other.txt")));
  // The item must not enter this box's internal tree either, where later passes would take it for
  // a known one.
  EXPECT_EQ(box().tree->find(other), nullptr);
}

TEST_F(HandlerRule, EditsKeptFromARemoteDeletionAreSentByAPass) {
  const auto folder = remoteFolder("/Gone");
  remoteFile("/Gone/a.txt", "start");
  remoteFile("/Gone/b.txt", "untouched");
  syncOnce();
  // One of the two files is edited and the other left as recorded, so a single folder deletion has
  // to treat them differently.
  writeLocal("/Gone/a.txt", kMine);
  remoteDelete(folder);
  sync::LiveSync live(*engine_, runtime_->executor());
  const auto before = box().updatedAt;
  std::this_thread::sleep_for(5ms);
  // The deletion reaches the handler as an update of the folder's id. By its return b.txt is gone
  // and a.txt still holds the edit; sending the edit is left to a pass.
  live.handlers().processUpdate({{"externalId", kBox}, {"id", folder}}, context_);
  EXPECT_FALSE(fs::exists(local("/Gone/b.txt")));
  EXPECT_EQ(readLocal("/Gone/a.txt"), kMine);
  ASSERT_TRUE(eventually([&] { return passDone(live, before); })) << "no pass sends what was kept";
  // The file is back at its old path, which means the deleted folder exists on the platform again
  // too.
  EXPECT_EQ(remoteItem("/Gone/a.txt").value("sha256", ""), sha256Hex(kMine));
  expectBoxEqualsPlatform();
}

TEST_F(HandlerRule, AnUnsentItemAtTheAnnouncedPlaceIsLeftToAPass) {
  syncOnce();
  // Written after the pass, so the internal tree has no record of it, and the platform file made
  // next lands on the same path.
  writeLocal("/same.txt", "mine");
  const auto id = remoteFile("/same.txt", "theirs");
  sync::LiveSync live(*engine_, runtime_->executor());
  const auto before = box().updatedAt;
  std::this_thread::sleep_for(5ms);
  EXPECT_NO_THROW(live.handlers().processAdd({{"externalId", kBox}, {"id", id}}, context_));
  EXPECT_EQ(readLocal("/same.txt"), "mine");
  ASSERT_TRUE(eventually([&] { return passDone(live, before); }));
  // The pass doesn't choose a side: the local text stays and the clash becomes exactly one
  // conflict entry, not an exception.
  EXPECT_EQ(readLocal("/same.txt"), "mine");
  EXPECT_EQ(boxOperations().conflicted.size(), 1u);
  EXPECT_TRUE(boxOperations().exceptions.empty());
}

TEST_F(HandlerRule, ARevertThatFailsLeavesTheBoxInErrorWithItsFailure) {
  const auto id = remoteFile("/locked.txt", "platform");
  startLive();
  remoteLock(id);
  // The edit has to wait until the internal tree knows of the lock; sooner, it would be handled as
  // an edit of an unlocked file.
  ASSERT_TRUE(eventually([&] {
    const auto* node = box().tree->find(id);
    return node && node->is_locked;
  }));
  writeLocal("/locked.txt", "my edit");
  ASSERT_TRUE(eventually([&] { return box().status == sync::SyncStatus::ERROR; }));
  // The pass that reported the error has to be finished before the fault is set, or its own
  // downloads could meet the 500 answers meant for the revert.
  ASSERT_TRUE(eventually([&] { return box().mode == sync::SyncMode::AUTO && !engine_->control().lanes().busy(kBox); }));

  // Downloads now fail repeatedly, not just once, so that a retry doesn't rescue the revert that
  // the unlock sets off.
  fault({{"method", "GET"}, {"path_prefix", "/files"}, {"count", 20}, {"status", 500}});
  remoteLock(id, false);
  ASSERT_TRUE(eventually([&] {
    const auto* node = box().tree->find(id);
    return node && !node->is_locked && box().processCounter == 0;
  }));
  // With no platform copy to put in its place, the user's text is still there, and the box keeps
  // ERROR together with an entry that explains it.
  EXPECT_EQ(readLocal("/locked.txt"), "my edit");
  EXPECT_EQ(box().status, sync::SyncStatus::ERROR);
  EXPECT_FALSE(boxOperations().exceptions.empty()) << "the failed revert is not shown";
}

// A full pass whose download is under way when the user saves the same file.
class PassRule : public EngineTest {};

TEST_F(PassRule, AnEditLandingDuringADownloadIsAConflictNotAFailure) {
  const auto id = remoteFile("/shared.txt", "base");
  syncOnce();
  remoteContent(id, kTheirs);
  // One download is held for 1.5 s, which opens the window in which the local write below lands.
  fault({{"method", "GET"}, {"path_prefix", "/files"}, {"count", 1}, {"delay_ms", 1500}});
  std::thread pass([&] { syncOnce(); });
  // The pass looked at the folder and is downloading: its temporary file is there.
  const bool downloading = eventually([&] {
    for (const auto& entry : fs::directory_iterator(boxFolder()))
      if (sync::isDownloadTemporaryName(entry.path().filename().string())) return true;
    return false;
  });
  writeLocal("/shared.txt", kMine);
  // Joined before the ASSERT on downloading: a fatal assertion returns from the test, and
  // destroying a thread still joinable would end the whole program.
  pass.join();
  ASSERT_TRUE(downloading);
  // Each side keeps its own text: the finished download doesn't replace the local edit, and the
  // edit isn't sent over theirs.
  EXPECT_EQ(readLocal("/shared.txt"), kMine);
  EXPECT_TRUE(boxOperations().exceptions.empty()) << "shown as an unknown failure";
  EXPECT_EQ(boxOperations().conflicted.size(), 1u);
  EXPECT_EQ(box().status, sync::SyncStatus::ERROR);
  EXPECT_EQ(remoteItem("/shared.txt").value("sha256", ""), sha256Hex(kTheirs));
}

// The user is a plain member whose edit of another's file is held back by their rights.
class HeldBackPass : public EngineTest {
 public:
  json members() const override {
    return json::array({{{"login", "demo"}, {"roles", {"MEMBER"}}}, {{"login", "alice"}, {"roles", {"ADMIN"}}}});
  }
};

TEST_F(HeldBackPass, AHeldBackEditNextToAPlatformChangeEndsThePass) {
  const auto id = remoteFile("/theirs.txt", "base");
  syncOnce();
  writeLocal("/theirs.txt", kMine);
  // Gives the pass a platform change to apply beside the edit it may not send.
  remoteRename(id, "renamed");
  // Each pass meets the same held-back edit: it must not start over for ever.
  auto pass = std::async(std::launch::async, [&] { syncOnce(); });
  const bool ended = pass.wait_for(60s) == std::future_status::ready;
  // Lets a pass that keeps repeating come to an end. Without it the wait below, or the destructor
  // of the async future, would block and the test would hang instead of failing.
  if (!ended) engine_->kept().switchOff(kBox);
  pass.wait();
  ASSERT_TRUE(ended) << "the pass kept starting over";
  EXPECT_EQ(box().status, sync::SyncStatus::ERROR);
  EXPECT_FALSE(boxOperations().forbidden.empty());
  EXPECT_TRUE(boxOperations().exceptions.empty());
  // Searched by content, since the rename may have given the local file another name.
  EXPECT_TRUE(holds(localTree(), kMine));
}

}  // namespace
}  // namespace tessary::testing
