// The engine kept live against the local stack: the push client on the real broker (wss through
// nginx), the watcher on the box folder, and the push handlers. Quiet periods are shortened
// through the engine's options; nothing here sleeps the program's full periods.
#include <chrono>
#include <fstream>
#include <thread>

#include <mqtt/async_client.h>

#include <gtest/gtest.h>

#include "integration/support/live_fixture.hpp"

namespace tessary::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr const char* kTopic = kLiveTopic;

// Calls the push client without startLive(), so what is checked is delivery itself. Each received
// message is kept by texts() as "topic: body", and comparing the whole list also fixes the order
// and rules out extra messages.
TEST_F(LiveSyncTest, MessagesReachTheEventWithTheirExactTextInOrder) {
  client_->subscribeMany({kTopic});
  const std::string object = R"({"data":{"event":"none","data":{"externalId":"engine_box"}}})";
  publish(kTopic, object);
  // The byte 0xFF occurs in no valid UTF-8 text, so the expected body carries U+FFFD (EF BF BD) in
  // its place instead of losing the message. The space after it ends the hex escape.
  publish(kTopic, "bad \xFF bytes");
  // An empty payload must still reach the event, as the topic followed by an empty text.
  publish(kTopic, "");
  ASSERT_TRUE(eventually([&] { return texts().size() >= 3; }));
  EXPECT_EQ(texts(), (std::vector<std::string>{std::string(kTopic) + ": " + object,
                                               std::string(kTopic) + ": bad \xEF\xBF\xBD bytes",
                                               std::string(kTopic) + ": "}));
}

TEST_F(LiveSyncTest, SubscriptionsFollowTheRegistry) {
  client_->subscribeMany({"sphere-a", "sphere-b"});
  // Names are compared with the registry as it stood before the call: sphere-a is already there
  // and is not added again, while sphere-n, new and given twice, is kept twice.
  client_->subscribeMany({"sphere-a", "sphere-n", "sphere-n"});
  EXPECT_EQ(client_->registeredTopics(), (std::vector<std::string>{"sphere-a", "sphere-b", "sphere-n", "sphere-n"}));
  // Removal takes out both copies of sphere-n, and a name that was never registered is ignored.
  client_->unsubscribeMany({"sphere-n", "sphere-never"});
  EXPECT_EQ(client_->registeredTopics(), (std::vector<std::string>{"sphere-a", "sphere-b"}));

  // Followed topics carry messages; one unsubscribed does not.
  client_->unsubscribeMany({"sphere-a"});
  // Published first, so a sphere-a message still being delivered would probably show before or
  // soon after sphere-b's. The pause below leaves time for a late one before the exact comparison.
  publish("sphere-a", "{}");
  publish("sphere-b", "{}");
  ASSERT_TRUE(eventually([&] { return !texts().empty(); }));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(texts(), std::vector<std::string>{"sphere-b: {}"});
}

TEST_F(LiveSyncTest, ABrokerRestartIsSurvivedAndWhatWasPublishedMeanwhileArrives) {
  startLive();
  // A second topic beside the one startLive() registers, so the registry check after the restart
  // covers more than one entry.
  client_->subscribeMany({"sphere-other"});
  stack_->stop_broker();
  ASSERT_TRUE(eventually([&] { return !client_->connected(); }));
  // Published while the connection is down: lost by the broker (clean session).
  remoteFile("/while down.txt", "missed message");
  std::this_thread::sleep_for(1500ms);  // beyond the fast attempts: the client keeps trying
  stack_->start_broker();
  stack_->admin("POST", "/broker/restart");
  ASSERT_TRUE(eventually([&] { return client_->connected(); }, 30s)) << "not reconnected";
  // The count includes the first connection, so one restart makes 2. Waiting for at least 2 and
  // then requiring exactly 2 also catches a callback that ran twice for one reconnection.
  ASSERT_TRUE(eventually([&] { return reconnections_.load() >= 2; }, 5s));
  EXPECT_EQ(reconnections_.load(), 2) << "the first connection and the one after the restart";
  EXPECT_EQ(client_->registeredTopics(), (std::vector<std::string>{kTopic, "sphere-other"}));
  // The pass after the reconnection brings what the lost message announced.
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(local("/while down.txt")); }));
  // Needs the subscription to be live again: a broker that starts a clean session knows none of
  // the client's earlier topics, so the registry alone would not bring this file.
  remoteFile("/after.txt", "back");
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(local("/after.txt")); })) << "no message after the restart";
}

TEST_F(LiveSyncTest, ABrokerAwayAtStartIsConnectedOnceItComesBack) {
  stack_->stop_broker();
  push::MqttOptions options;
  options.address = stack_->wss_url();
  options.trustFile = stack_->ca_file();
  options.waitLimit = 30s;
  // Short pauses keep the test quick: the two seconds spent without a broker are far longer than
  // two pauses of 250 ms, so the client must still be trying after its fast attempts.
  options.retryPause = 250ms;
  options.fastAttempts = 2;
  options.longestPause = 1s;
  push::MqttClient late(options);
  std::atomic<int> reconnected{0};
  // Set before start(), so even the very first connection finds the callback in place.
  late.setReconnected([&] { ++reconnected; });
  late.start();
  std::this_thread::sleep_for(2s);
  EXPECT_FALSE(late.connected());
  stack_->start_broker();
  ASSERT_TRUE(eventually([&] { return late.connected(); }, 30s));
  // The callback runs on the client's thread, just after the connection is marked up.
  ASSERT_TRUE(eventually([&] { return reconnected.load() > 0; }, 5s));
  // Time for a wrong second call to show; the first connection must report itself once.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(reconnected.load(), 1);
  ASSERT_TRUE(eventually([&] { return client_->connected(); }, 30s));  // the fixture's, for the next test
}

TEST_F(LiveSyncTest, ChangesByAnotherUserLandOnDiskWithoutAPass) {
  remoteFolder("/Docs");
  startLive();

  const auto id = remoteFile("/Docs/report.txt", "first");
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(local("/Docs/report.txt")); }));
  // Read with no further wait, so the file has to appear under its name with its content complete.
  // The new version below is polled instead, because there the name exists already with the old
  // text.
  EXPECT_EQ(readLocal("/Docs/report.txt"), "first");

  remoteRename(id, "renamed");
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(local("/Docs/renamed.txt")); }));
  // No wait here either: once the new name is visible the old one must be gone, as after a move
  // rather than a copy and a later removal.
  EXPECT_FALSE(std::filesystem::exists(local("/Docs/report.txt")));

  remoteContent(id, "second version");
  ASSERT_TRUE(eventually([&] { return readLocal("/Docs/renamed.txt") == "second version"; }));

  remoteDelete(id);
  ASSERT_TRUE(eventually([&] { return !std::filesystem::exists(local("/Docs/renamed.txt")); }));

  // A folder with contents that the internal tree does not know comes whole.
  remoteFile("/New/inner/deep.txt", "deep");
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(local("/New/inner/deep.txt")); }));

  ASSERT_TRUE(eventually([&] { return settledSynced(); }));
  std::this_thread::sleep_for(800ms);  // the writes' own watcher events, had they started a pass
  // Zero passes and zero marks show that the push handlers alone made the changes above, and that
  // their own writes were not taken for the user's.
  EXPECT_EQ(live_->passesStarted(), 0u);
  EXPECT_EQ(live_->dirtyMarks(), 0u);
  expectBoxEqualsPlatform();
}

TEST_F(LiveSyncTest, LocalChangesReachThePlatformWithOnePassPerBurst) {
  startLive();
  writeLocal("/saved.txt", "saved locally");
  ASSERT_TRUE(eventually([&] { return !remoteItem("/saved.txt").is_null(); }));
  ASSERT_TRUE(eventually([&] { return settledSynced(); }));
  // The counter runs on through the test: 1 here, and 2 after the burst means the hundred files
  // shared a single pass.
  EXPECT_EQ(live_->passesStarted(), 1u);

  for (int i = 0; i < 100; ++i) writeLocal("/burst-" + std::to_string(i) + ".txt", std::to_string(i));
  // 101 is saved.txt plus the hundred burst files.
  ASSERT_TRUE(eventually([&] { return platformCount() == 101u; }, 60s)) << platformTree();
  ASSERT_TRUE(eventually([&] { return settledSynced(); }));
  std::this_thread::sleep_for(800ms);
  EXPECT_EQ(live_->passesStarted(), 2u);
  expectBoxEqualsPlatform();
}

TEST_F(LiveSyncTest, ChangesInTwoBoxesWithinTheQuietPeriodGiveEachItsPass) {
  stack_->admin("POST", "/spheres",
                {{"external_id", "engine_box_2"}, {"name", "Second Box"}, {"box_enabled", true}, {"members", members()}});
  sync::BoxState second;
  second.name = "Second Box";
  second.status = sync::SyncStatus::IN_PROGRESS;
  engine_->kept().putBox("engine_box_2", second);
  engine_->control().forceBoxSync("engine_box_2", context_);
  // Taken before startLive(), so the wait below can tell that the second box has been through a
  // pass since then and is back in AUTO. Files written earlier could be picked up by that pass and
  // upset the count at the end.
  const auto before = engine_->state().getBox("engine_box_2")->updatedAt;
  startLive();
  ASSERT_TRUE(eventually([&] {
    const auto state = engine_->state().getBox("engine_box_2");
    return state->updatedAt != before && state->mode == sync::SyncMode::AUTO;
  }));

  writeLocal("/one.txt", "1");
  const auto secondFolder = engine_->folders().boxFolder("engine_box_2");
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // checks begin.
  std::ofstream(secondFolder + "/two.txt") << "2";
  ASSERT_TRUE(eventually([&] { return !remoteItem("/one.txt").is_null(); }));
  ASSERT_TRUE(eventually([&] {
    return !stack_->admin("GET", "/spheres/engine_box_2/tree")["items"].empty();
  })) << "the second box got no pass";
  EXPECT_TRUE(eventually([&] {
    return engine_->state().getBox("engine_box_2")->status == sync::SyncStatus::SYNCED;
  }));
  // One pass for each box: a change in one must neither swallow nor repeat the other's.
  EXPECT_EQ(live_->passesStarted(), 2u);
}

TEST_F(LiveSyncTest, AChangeDuringAPassMakesItStartOver) {
  startLive();
  // The pass's listing waits, so a second save lands while it runs.
  fault({{"method", "GET"}, {"path_prefix", std::string("/api/spheres/") + kBox + "/boxresources"}, {"count", 1},
         {"delay_ms", 2000}});
  writeLocal("/first.txt", "1");
  // FORCED shows that the pass has begun; only then is the second file written, inside the two
  // seconds its listing is held. Written sooner, it would merely join the first file's quiet
  // period.
  ASSERT_TRUE(eventually([&] { return box().mode == sync::SyncMode::FORCED; }));
  writeLocal("/second.txt", "2");
  ASSERT_TRUE(eventually([&] { return !remoteItem("/second.txt").is_null(); }));
  ASSERT_TRUE(eventually([&] { return settledSynced(); }));
  // A lower bound, since one save can raise several watcher events.
  EXPECT_GE(live_->dirtyMarks(), 1u);
  EXPECT_EQ(live_->passesStarted(), 1u);  // the running pass started over; no second one
  expectBoxEqualsPlatform();
}

TEST_F(LiveSyncTest, UnlockingAfterALocalEditRestoresThePlatformContent) {
  const auto id = remoteFile("/locked.txt", "platform");
  startLive();
  remoteLock(id);
  // The lock must be in the internal tree before the edit, or a pass could treat the file as
  // unlocked and send the change.
  ASSERT_TRUE(eventually([&] {
    const auto* node = box().tree->find(id);
    return node && node->is_locked;
  }));
  writeLocal("/locked.txt", "my edit");
  // The pass may not send it: the change is held back.
  ASSERT_TRUE(eventually([&] { return box().status == sync::SyncStatus::ERROR; }));
  EXPECT_EQ(readLocal("/locked.txt"), "my edit");

  remoteLock(id, false);
  ASSERT_TRUE(eventually([&] { return readLocal("/locked.txt") == "platform"; }));
  // "platform" has 8 bytes and "my edit" has 7, so the size shows that the edit never replaced the
  // platform's content.
  EXPECT_EQ(remoteItem("/locked.txt")["size"], 8);
}

TEST_F(LiveSyncTest, RemovalFromTheSphereRemovesTheBox) {
  remoteFile("/kept.txt", "x");
  startLive();
  // Kept now, because the path is needed after the box's state is gone.
  const auto folder = boxFolder();
  stack_->admin("DELETE", std::string("/spheres/") + kBox + "/members/demo?as=alice");
  ASSERT_TRUE(eventually([&] { return !engine_->state().getBox(kBox); }));
  // Checked without a wait: the folder, with the file in it, must already be gone when the state
  // disappears.
  EXPECT_FALSE(std::filesystem::exists(folder));
}

TEST_F(LiveSyncTest, TheBoxFeatureTurnedOffSwitchesTheBoxOffAndKeepsItsFolder) {
  remoteFile("/kept.txt", "x");
  startLive();
  stack_->admin("PUT", std::string("/spheres/") + kBox, {{"as", "alice"}, {"box_enabled", false}});
  // Unlike a removal from the sphere, the box's state stays and only its status changes.
  ASSERT_TRUE(eventually([&] { return box().status == sync::SyncStatus::UNSYNCED; }));
  EXPECT_EQ(box().mode, sync::SyncMode::AUTO);
  EXPECT_EQ(readLocal("/kept.txt"), "x");
}

TEST_F(LiveSyncTest, BadMessagesChangeNothing) {
  remoteFile("/a.txt", "a");
  startLive();
  const auto before = box();
  // In turn: no JSON at all, no data, an event without its own data, a box not known here, and an
  // event name not known here.
  for (const std::string body : {"not json", R"({"nodata": 1})", R"({"data": {"event": "addBoxResource"}})",
                                 R"({"data": {"event": "addBoxResource", "data": {"externalId": "unknown_box", "id": 1}}})",
                                 R"({"data": {"event": "someNewEvent", "data": {"externalId": "engine_box"}}})"}) {
    publish(kTopic, body);
  }
  // Waiting for all five texts proves that they arrived; otherwise an unchanged box could just
  // mean that nothing was delivered.
  ASSERT_TRUE(eventually([&] { return texts().size() >= 5; }));
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(box(), before);
  expectBoxEqualsPlatform();
}

TEST_F(LiveSyncTest, SystemAndTemporaryFilesStartNoPass) {
  startLive();
  writeLocal("/.DS_Store", "finder");
  writeLocal("/~$report.docx", "owner");
  writeLocal("/.~lock.sheet.ods#", "lock");
  // Nothing is expected to happen, so there is no condition to poll for, only a period in which a
  // pass would have had time to start.
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(live_->passesStarted(), 0u);
  EXPECT_EQ(box().status, sync::SyncStatus::SYNCED);
}

TEST_F(LiveSyncTest, AnItemInAFolderNotKnownHereIsLeftToAPass) {
  syncOnce();
  // Announced while nothing listened: the folder is not in the internal tree.
  const auto id = remoteFile("/Later/inner.txt", "inner");
  sync::LiveSync live(*engine_, runtime_->executor());
  const auto before = box().updatedAt;
  // Lets the clock move on, so the coming pass cannot leave the same updatedAt as the one just
  // read.
  std::this_thread::sleep_for(5ms);
  engine_->kept().handlerStarted(kBox);
  // Calls the handler directly with the announcement that was missed. It knows the item but not
  // its parent folder, and must ask for a pass rather than guess a place.
  live.handlers().processAdd({{"externalId", kBox}, {"id", id}}, context_);
  engine_->kept().handlerEnded(kBox);
  EXPECT_FALSE(std::filesystem::exists(local("/inner.txt"))) << "placed at the top of the box";
  ASSERT_TRUE(eventually([&] { return passDone(live, before); }));
  EXPECT_TRUE(std::filesystem::exists(local("/Later/inner.txt")));
  EXPECT_TRUE(settledSynced());
  expectBoxEqualsPlatform();
}

TEST_F(LiveSyncTest, NewContentNeverReplacesALocalCopyTheUserChanged) {
  const auto id = remoteFile("/shared.txt", "base");
  syncOnce();
  // Both sides now differ from the "base" they last agreed on, and neither change has been seen by
  // a pass.
  writeLocal("/shared.txt", "my unsent edit");
  remoteContent(id, "their new content");
  sync::LiveSync live(*engine_, runtime_->executor());
  const auto before = box().updatedAt;
  std::this_thread::sleep_for(5ms);
  // Not a failure: the handler leaves the file to a pass.
  EXPECT_NO_THROW(live.handlers().processUpdate({{"externalId", kBox}, {"id", id}}, context_));
  // The handler has returned, so this shows its own effect on the file before the pass is awaited.
  EXPECT_EQ(readLocal("/shared.txt"), "my unsent edit");
  // The pass it asked for sees both changes: a conflict for the user, nothing lost.
  ASSERT_TRUE(eventually([&] { return passDone(live, before); }));
  EXPECT_EQ(box().status, sync::SyncStatus::ERROR);
  EXPECT_EQ(readLocal("/shared.txt"), "my unsent edit");
  EXPECT_EQ(boxOperations().conflicted.size(), 1u);
}

TEST_F(LiveSyncTest, AFailedDownloadLeavesTheBoxInErrorUntilThePassRepairsIt) {
  startLive();
  // Fails a single download: the push handler meets the error, and the later pass can fetch the
  // same file normally.
  fault({{"method", "GET"}, {"path_prefix", "/files"}, {"count", 1}, {"status", 500}});
  remoteFile("/fails-once.txt", "content");
  ASSERT_TRUE(eventually([&] { return box().status == sync::SyncStatus::ERROR; }));
  EXPECT_FALSE(std::filesystem::exists(local("/fails-once.txt")));
  // A count left above zero would make the box look as if a handler were still at work.
  EXPECT_EQ(box().processCounter, 0);  // released although the handler failed
  syncOnce();
  EXPECT_EQ(readLocal("/fails-once.txt"), "content");
  EXPECT_EQ(box().status, sync::SyncStatus::SYNCED);
}

}  // namespace
}  // namespace tessary::testing
