// The errors screen's commands against the local stack, as the page calls them: what sync_errors
// lists after a pass, what each kind of choice does to both sides through sync_pick_choice, the
// refusals that change nothing, a choice whose step fails, and the desktop notification of new
// errors. The engine's user (demo) is a MEMBER of the box; alice is its ADMIN.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "core/auth/auth.hpp"
#include "core/commands/command_table.hpp"
#include "core/commands/dispatcher.hpp"
#include "core/commands/sync_commands.hpp"
#include "integration/support/engine_fixture.hpp"
#include "unit/support/recording_shell.hpp"

namespace tessary::testing {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

class MemoryStore final : public auth::CredentialStore {
 public:
  std::string get_auth_data() override { return stored_ ? *stored_ : std::string(auth::not_found_text); }
  void set_auth_data(const std::string& value) override { stored_ = value; }
  void delete_auth_data() override { stored_.reset(); }

 private:
  std::optional<std::string> stored_;
};

// Keeps the notifications the engine asks for.
class NotifiedShell final : public test_support::RecordingShell {
 public:
  void show_sync_errors_notification(const std::string& title, const std::string& body) override {
    std::lock_guard lock(mutex_);
    shown_.push_back(title + " | " + body);
  }
  // Once everything queued for the main thread so far has run.
  std::vector<std::string> shown() {
    std::promise<void> done;
    run_on_main([&done] { done.set_value(); });
    done.get_future().wait();
    std::lock_guard lock(mutex_);
    return shown_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> shown_;
};

class ErrorChoices : public EngineTest {
 protected:
  json members() const override {
    return json::array({{{"login", "demo"}, {"roles", {"MEMBER"}}}, {{"login", "alice"}, {"roles", {"ADMIN"}}}});
  }

  void SetUp() override {
    EngineTest::SetUp();
    auth::AuthData data;
    data.login = "demo";
    data.accessToken = context_.auth.data.accessToken;
    data.expirationTimestamp = static_cast<double>(
        std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()) + 86400);
    data.isAuthenticated = true;
    auth_.set_auth_data(data);
    live_ = std::make_unique<sync::LiveSync>(*engine_, runtime_->executor());
    auto table = std::make_shared<commands::CommandTable>();
    commands::add_sync_commands(*table, *engine_, *live_, auth_, *runtime_);
    commands::announce_new_sync_errors(*engine_, shell_);
    dispatcher_ = std::make_unique<commands::Dispatcher>(shell_, *runtime_, table);
  }
  void TearDown() override {
    dispatcher_.reset();
    live_.reset();
    EngineTest::TearDown();
  }

  test_support::Outcome call(const std::string& name, const json& args = json::object()) {
    return test_support::call(*dispatcher_, name, args);
  }
  // The box's entries as the page receives them (none: an empty list).
  ordered_json entries() {
    const auto outcome = call("sync_errors");
    EXPECT_TRUE(outcome.ok) << outcome.value;
    return outcome.value.contains(kBox) ? outcome.value[kBox] : ordered_json::array();
  }
  ordered_json entry(const std::string& name) {
    for (const auto& e : entries())
      if (e["entry"] == name) return e;
    ADD_FAILURE() << "no entry " << name << " in " << entries().dump();
    return nullptr;
  }
  test_support::Outcome pick(const std::string& entryId, int choiceId, const std::string& box = kBox) {
    return call("sync_pick_choice", {{"externalId", box}, {"entryId", entryId}, {"choiceId", choiceId}});
  }
  void expectPicked(const std::string& entryId, int choiceId) {
    const auto outcome = pick(entryId, choiceId);
    EXPECT_TRUE(outcome.ok) << outcome.value;
    EXPECT_EQ(outcome.value, nullptr);
  }
  test_support::Outcome pickAll(const json& entryIds, int choiceId, const std::string& box = kBox) {
    return call("sync_pick_choices", {{"externalId", box}, {"entryIds", entryIds}, {"choiceId", choiceId}});
  }
  // A folder of demo's own with `count` files, synchronised.
  void syncedFolderOf(int count) {
    for (int i = 0; i < count; ++i) remoteFile("/Bulk/f" + std::to_string(i) + ".txt", "file " + std::to_string(i), json::object(), "demo");
    syncOnce();
    ASSERT_EQ(localTree().size(), static_cast<std::size_t>(count + 1));
  }

  MemoryStore store_;
  auth::AuthContext auth_{store_};
  NotifiedShell shell_;
  std::unique_ptr<sync::LiveSync> live_;
  std::unique_ptr<commands::Dispatcher> dispatcher_;
};

TEST_F(ErrorChoices, AForbiddenRenameIsListedAndRestoringTheNameSettlesIt) {
  const auto id = remoteFile("/Docs/report.pdf", "alice's report");
  syncOnce();
  renameLocal("/Docs/report.pdf", "/Docs/mine.pdf");
  syncOnce();

  const ordered_json refused = entry("renaming-forbidden-ownership");
  EXPECT_EQ(refused["id"], std::to_string(id) + "_forbidden");
  EXPECT_EQ(refused["path"], "/Docs/report.pdf");
  EXPECT_EQ(refused["name"], "report");
  EXPECT_EQ(refused["ext"], "pdf");
  EXPECT_EQ(refused["resourceType"], "file");
  EXPECT_EQ(refused["choices"].size(), 2u);
  // One notification for the pass that found it, none for a pass that finds it again.
  syncOnce();
  EXPECT_THAT(shell_.shown(), ::testing::ElementsAre("New sync errors | 1 new sync errors in Engine Box"));

  expectPicked(refused["id"], 1);
  EXPECT_EQ(readLocal("/Docs/report.pdf"), "alice's report");
  EXPECT_FALSE(std::filesystem::exists(local("/Docs/mine.pdf")));
  EXPECT_EQ(entries(), ordered_json::array());
  EXPECT_EQ(box().status, sync::SyncStatus::SYNCED);
  EXPECT_EQ(shell_.shown().size(), 1u);  // settling errors is nothing new
  expectBoxEqualsPlatform();
}

TEST_F(ErrorChoices, UnknownBoxEntryOrChoiceIsRefusedAndAChoiceWithoutStepsChangesNothing) {
  remoteFile("/Docs/report.pdf", "alice's report");
  syncOnce();
  renameLocal("/Docs/report.pdf", "/Docs/mine.pdf");
  syncOnce();
  const ordered_json before = entries();
  ASSERT_EQ(before.size(), 1u);
  const std::string entryId = before[0]["id"];
  const auto updatedAt = box().updatedAt;

  struct Refusal {
    test_support::Outcome outcome;
    std::string message;
  };
  const std::vector<Refusal> refusals = {
      {pick(entryId, 1, "no_such_box"), "Unknown box no_such_box"},
      {pick("123_forbidden", 1), "No sync error 123_forbidden in box engine_box"},
      {pick(entryId, 7), "No choice 7 for sync error " + entryId},
  };
  for (const auto& refusal : refusals) {
    EXPECT_FALSE(refusal.outcome.ok);
    EXPECT_EQ(refusal.outcome.value, refusal.message);
  }
  EXPECT_EQ(call("sync_pick_choice", {{"externalId", kBox}, {"entryId", entryId}}).value,
            "invalid args `choiceId` for command `sync_pick_choice`: command sync_pick_choice missing required key choiceId");

  expectPicked(entryId, 2);  // "do nothing": no pass either
  EXPECT_EQ(entries(), before);
  EXPECT_EQ(box().updatedAt, updatedAt);
  EXPECT_TRUE(std::filesystem::exists(local("/Docs/mine.pdf")));
  EXPECT_EQ(remoteItem("/Docs/report.pdf")["sha256"], sha256Hex("alice's report"));
}

// Created on both sides by a member, the other item alice's: "keep both" renames the local
// item to a free name and sends it; "my version" sends its content as a new version of
// alice's file, which the member may not remove.
TEST_F(ErrorChoices, ACreationConflictKeepsBothOrMakesTheLocalContentTheNewVersion) {
  syncOnce();
  remoteFile("/plan.pdf", "alice's plan");
  remoteFile("/memo.pdf", "alice's memo");
  remoteFile("/plan (2).pdf", "taken on the platform");
  writeLocal("/plan.pdf", "my plan, longer");
  writeLocal("/memo.pdf", "my memo, longer");
  syncOnce();

  std::string plan, memo;
  for (const auto& e : entries()) {
    EXPECT_EQ(e["entry"], "conflict-on-creation");
    if (e["name"] == "plan") plan = e["id"];
    if (e["name"] == "memo") memo = e["id"];
  }
  ASSERT_FALSE(plan.empty());
  ASSERT_FALSE(memo.empty());
  EXPECT_THAT(plan, ::testing::EndsWith("_conflicted_both_create"));

  expectPicked(plan, 2);
  EXPECT_EQ(readLocal("/plan.pdf"), "alice's plan");
  EXPECT_EQ(readLocal("/plan (3).pdf"), "my plan, longer");
  EXPECT_EQ(remoteItem("/plan (3).pdf")["sha256"], sha256Hex("my plan, longer"));

  expectPicked(memo, 1);
  EXPECT_EQ(readLocal("/memo.pdf"), "my memo, longer");
  EXPECT_EQ(remoteItem("/memo.pdf")["sha256"], sha256Hex("my memo, longer"));
  EXPECT_EQ(remoteItem("/memo.pdf")["owner"], "alice");

  EXPECT_EQ(entries(), ordered_json::array());
  syncOnce();
  EXPECT_EQ(entries(), ordered_json::array());
  expectBoxEqualsPlatform();
}

// Created on both sides, the other item the user's own (made from another device): the user may
// remove it, so "my version" replaces it and "the web version" replaces the local item.
TEST_F(ErrorChoices, ACreationConflictWithTheUsersOwnItemTakesEitherSide) {
  syncOnce();
  remoteFile("/mine.pdf", "from my laptop", json::object(), "demo");
  remoteFile("/web.pdf", "from my laptop", json::object(), "demo");
  writeLocal("/mine.pdf", "from this computer");
  writeLocal("/web.pdf", "from this computer");
  syncOnce();

  std::map<std::string, std::string> ids;
  for (const auto& e : entries()) {
    EXPECT_EQ(e["entry"], "conflict-on-creation-admin");
    ids[e["name"]] = e["id"];
  }
  ASSERT_EQ(ids.size(), 2u);
  expectPicked(ids["mine"], 1);
  expectPicked(ids["web"], 2);
  EXPECT_EQ(readLocal("/mine.pdf"), "from this computer");
  EXPECT_EQ(readLocal("/web.pdf"), "from my laptop");
  EXPECT_EQ(platformCount(), 2u);
  EXPECT_EQ(entries(), ordered_json::array());
  expectBoxEqualsPlatform();
}

// Changed on both sides: either content wins, on both sides.
TEST_F(ErrorChoices, AContentConflictTakesEitherVersion) {
  remoteFile("/a.txt", "first", json::object(), "demo");
  remoteFile("/b.txt", "first", json::object(), "demo");
  syncOnce();
  writeLocal("/a.txt", "mine, a longer text");
  writeLocal("/b.txt", "mine, a longer text");
  remoteContent(remoteId("/a.txt"), "theirs!");
  remoteContent(remoteId("/b.txt"), "theirs!");
  syncOnce();

  std::map<std::string, std::string> ids;
  for (const auto& e : entries()) {
    EXPECT_EQ(e["entry"], "conflict-on-update");
    ids[e["name"]] = e["id"];
  }
  ASSERT_EQ(ids.size(), 2u);
  expectPicked(ids["a"], 2);
  EXPECT_EQ(readLocal("/a.txt"), "theirs!");
  expectPicked(ids["b"], 1);
  EXPECT_EQ(remoteItem("/b.txt")["sha256"], sha256Hex("mine, a longer text"));
  EXPECT_EQ(entries(), ordered_json::array());
  expectBoxEqualsPlatform();
}

// Renamed on both sides: the third choice keeps the local name as a new item and brings the
// platform's renamed item down beside it.
TEST_F(ErrorChoices, ARenamingConflictCanKeepBothNames) {
  remoteFile("/notes.txt", "shared notes", json::object(), "demo");
  syncOnce();
  renameLocal("/notes.txt", "/mine.txt");
  remoteRename(remoteId("/notes.txt"), "theirs");
  syncOnce();

  const ordered_json conflict = entry("renaming-conflict");
  EXPECT_EQ(conflict["path"], "/notes.txt");
  expectPicked(conflict["id"], 3);
  EXPECT_EQ(readLocal("/mine.txt"), "shared notes");
  EXPECT_EQ(readLocal("/theirs.txt"), "shared notes");
  EXPECT_EQ(platformCount(), 2u);
  EXPECT_EQ(entries(), ordered_json::array());
  expectBoxEqualsPlatform();
}

TEST_F(ErrorChoices, AHeldMassDeletionIsConfirmedOnThePlatform) {
  syncedFolderOf(21);
  removeLocal("/Bulk");
  syncOnce();
  const ordered_json held = entry("mass-deletion");
  EXPECT_EQ(held["id"], std::string(kBox) + "_mass_deletion");
  EXPECT_EQ(held["values"], (ordered_json{{"count", 1}, {"paths", {"/Bulk"}}}));
  ASSERT_EQ(platformCount(), 22u);

  expectPicked(held["id"], 1);
  EXPECT_EQ(platformCount(), 0u);
  EXPECT_EQ(entries(), ordered_json::array());
  expectBoxEqualsPlatform();
}

TEST_F(ErrorChoices, AHeldMassDeletionIsRestoredOnTheDevice) {
  syncedFolderOf(21);
  const TreeSummary before = localTree();
  removeLocal("/Bulk");
  syncOnce();

  expectPicked(entry("mass-deletion")["id"], 2);
  EXPECT_EQ(localTree(), before);
  EXPECT_EQ(platformCount(), 22u);
  EXPECT_EQ(entries(), ordered_json::array());
}

// The platform refuses the choice's removal once: the pick still answers, the held deletion is
// still there after the pass, and the failure shows beside it.
TEST_F(ErrorChoices, AChoiceWhoseStepFailsLeavesItsFailureOnTheList) {
  syncedFolderOf(21);
  const auto folder = remoteId("/Bulk");
  removeLocal("/Bulk");
  syncOnce();
  fault({{"method", "PUT"}, {"path_prefix", "/api/boxresources/" + std::to_string(folder)}, {"status", 500}});

  // The choice did not do what it said: the call says so, with the step's failure.
  const auto outcome = pick(entry("mass-deletion")["id"], 1);
  EXPECT_FALSE(outcome.ok);
  std::vector<std::string> names;
  for (const auto& e : entries()) names.push_back(e["entry"]);
  ASSERT_EQ(names.size(), 2u) << entries().dump();
  EXPECT_EQ(names[0], "mass-deletion");
  EXPECT_THAT(names[1], ::testing::StartsWith("exception-"));
  const auto kept = boxOperations().exceptions;
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(outcome.value, kept[0].message);
  EXPECT_EQ(box().status, sync::SyncStatus::ERROR);
  EXPECT_EQ(platformCount(), 22u);
}

// A member removed ten of alice's files in a folder; the page restores them all at once. Each
// restored file takes an identity (inode) the file system freed when the user removed the
// files, possibly one another refused removal still records: each must still be its own file.
TEST_F(ErrorChoices, RefusedRemovalsInAFolderAllComeBackWhenRestoredTogether) {
  constexpr int kFiles = 10;
  const auto name = [](int i) { return "/Sub/file " + std::to_string(i) + ".txt"; };
  const auto content = [](int i) { return "alice's file number " + std::to_string(i); };
  for (int i = 0; i < kFiles; ++i) remoteFile(name(i), content(i));
  syncOnce();
  for (int i = 0; i < kFiles; ++i) removeLocal(name(i));
  syncOnce();
  const ordered_json refused = entries();
  ASSERT_EQ(refused.size(), static_cast<std::size_t>(kFiles)) << refused.dump();

  std::vector<std::future<test_support::Outcome>> picks;
  for (const auto& e : refused) {
    EXPECT_EQ(e["entry"], "removing-forbidden-ownership");
    picks.push_back(std::async(std::launch::async, [this, id = e["id"].get<std::string>()] { return pick(id, 1); }));
  }
  for (auto& p : picks) {
    const auto outcome = p.get();
    EXPECT_TRUE(outcome.ok) << outcome.value;
  }
  for (int i = 0; i < kFiles; ++i) EXPECT_EQ(readLocal(name(i)), content(i));
  EXPECT_EQ(entries(), ordered_json::array());
  syncOnce();  // and it stays settled
  EXPECT_EQ(entries(), ordered_json::array());
  EXPECT_EQ(box().status, sync::SyncStatus::SYNCED);
  expectBoxEqualsPlatform();
}

// A second pick of an entry whose choice is under way (a double click, a second window) is
// refused and runs nothing: one upload, one new version.
TEST_F(ErrorChoices, ASecondPickOfAnEntryUnderWayIsRefused) {
  const auto id = remoteFile("/a.txt", "first", json::object(), "demo");
  syncOnce();
  writeLocal("/a.txt", "mine, a longer text");
  remoteContent(id, "theirs!", "demo");
  syncOnce();
  const std::string entryId = entry("conflict-on-update")["id"];
  const auto uploads = countRequests("POST", "/api/upload/box_resource", 500);

  auto first = std::async(std::launch::async, [&] { return pick(entryId, 1); });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (requestsCounted(uploads) == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_EQ(requestsCounted(uploads), 1) << "the first pick never uploaded";
  const auto second = pick(entryId, 1);
  EXPECT_FALSE(second.ok);
  EXPECT_EQ(second.value, "Sync error " + entryId + " in box engine_box is already being settled");
  const auto firstOutcome = first.get();
  EXPECT_TRUE(firstOutcome.ok) << firstOutcome.value;

  // Settled: nothing left to run again either.
  const auto third = pick(entryId, 1);
  EXPECT_EQ(third.value, "No sync error " + entryId + " in box engine_box");
  EXPECT_EQ(requestsCounted(uploads), 1);
  EXPECT_EQ(remoteItem("/a.txt")["sha256"], sha256Hex("mine, a longer text"));
  EXPECT_EQ(entries(), ordered_json::array());
  expectBoxEqualsPlatform();
}

// Files of a type the platform refuses, deleted together: one pass for all of them; a file
// the user changed since the pass is not deleted ("the choice never loses work"); unknown and
// repeated ids are skipped; "do nothing" for the rest changes nothing and makes no pass.
TEST_F(ErrorChoices, OneChoiceForManyEntriesRunsEachOnceThenOnePass) {
  constexpr int kFiles = 30;
  const auto name = [](int i) { return "/notes " + std::to_string(i) + ".md"; };
  syncOnce();
  for (int i = 0; i < kFiles; ++i) writeLocal(name(i), "draft " + std::to_string(i));
  syncOnce();
  std::map<std::string, std::string> idOf;  // path -> entry id
  for (const auto& e : entries()) {
    EXPECT_EQ(e["entry"], "adding-forbidden-not-allowed");
    idOf[e["path"]] = e["id"];
  }
  ASSERT_EQ(idOf.size(), static_cast<std::size_t>(kFiles));

  json deleted = json::array();
  for (int i = 0; i < 24; ++i) deleted.push_back(idOf[name(i)]);
  deleted.push_back(idOf[name(0)]);
  deleted.push_back("404_not_allowed");
  writeLocal(name(3), "draft 3, then more work on it");
  const auto passes = countRequests("GET", "/api/me/spheres/engine_box/rights");

  const auto outcome = pickAll(deleted, 1);
  ASSERT_TRUE(outcome.ok) << outcome.value;
  EXPECT_EQ(outcome.value, (ordered_json{{"picked", 24}, {"skipped", 2}, {"failed", 0}}));
  EXPECT_EQ(requestsCounted(passes), 1);
  for (int i = 0; i < kFiles; ++i) EXPECT_EQ(std::filesystem::exists(local(name(i))), i == 3 || i >= 24) << name(i);
  EXPECT_EQ(readLocal(name(3)), "draft 3, then more work on it");
  EXPECT_EQ(entries().size(), 7u);  // the six not picked, and the changed one again
  EXPECT_EQ(platformCount(), 0u);

  json kept = json::array();
  for (const auto& e : entries()) kept.push_back(e["id"].get<std::string>());
  EXPECT_EQ(pickAll(kept, 2).value, (ordered_json{{"picked", 7}, {"skipped", 0}, {"failed", 0}}));
  EXPECT_EQ(requestsCounted(passes), 1);
  EXPECT_EQ(entries().size(), 7u);

  EXPECT_EQ(pickAll(kept, 2, "no_such_box").value, "Unknown box no_such_box");
  EXPECT_EQ(call("sync_pick_choices", {{"externalId", kBox}, {"choiceId", 1}}).value,
            "invalid args `entryIds` for command `sync_pick_choices`: command sync_pick_choices missing required key "
            "entryIds");
}

}  // namespace
}  // namespace tessary::testing
