// Full passes of one box against the local stack: each kind of change on each side alone and on
// both sides at once, refused changes, failures and their recovery. Most scenarios end with the
// one comparison that matters: the box folder equals the platform's tree.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
#include <thread>

#include "integration/support/engine_fixture.hpp"
#include "core/sync/model/resource_node_json.hpp"

namespace tessary::testing {
namespace {

using nlohmann::json;
using sync::ForbiddenCause;
using sync::SyncMode;
using sync::SyncStatus;

// Gives 0 when the path can't be read, so a missing file never matches the inode of one that was
// there. Two missing files would compare equal, so a caller must know that one of its two paths
// exists. The tests use it to tell a file moved in place from one written anew under the new name.
ino_t inodeOf(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return 0;
  return info.st_ino;
}

class Pass : public EngineTest {};

TEST_F(Pass, FirstPassDownloadsTheWholeBox) {
  remoteFile("/Reports/2024/q1.pdf", std::string(5000, 'q'));
  remoteFile("/Reports/notes.txt", "notes");
  remoteFile("/empty.txt", "");
  remoteFolder("/Empty folder");
  // C3 A9 is é in UTF-8. A hex escape runs on for as long as hex digits follow it, so a changed
  // name must not put a digit or a letter from a to f straight after an escape.
  remoteFile("/Caf\xC3\xA9/r\xC3\xA9sum\xC3\xA9.txt", "accents");
  stack_->admin("POST", std::string("/spheres/") + kBox + "/resources",
                {{"as", "alice"}, {"path", "/site"}, {"type", "external_link"}, {"url", "https://example.test"}});

  syncOnce();

  expectBoxEqualsPlatform();
  // Four folders (Reports, 2024, Empty folder and the accented one) and four files. The external
  // link is the ninth item made on the platform; it gets nothing on disk, and the count of records
  // below leaves it out too.
  EXPECT_EQ(localTree().size(), 8u);
  const auto state = box();
  EXPECT_EQ(state.status, SyncStatus::SYNCED);
  EXPECT_EQ(state.mode, SyncMode::AUTO);
  EXPECT_FALSE(state.dirty);
  EXPECT_GT(state.updatedAt, 0);
  EXPECT_EQ(boxOperations().errorCount(), 0u);
  EXPECT_EQ(state.tree->size(), 8u);  // everything recorded as agreed

  // A second pass finds nothing to do.
  const auto before = platformTree();
  syncOnce();
  EXPECT_EQ(platformTree(), before);
  EXPECT_EQ(box().status, SyncStatus::SYNCED);
}

// One change on one side, then a pass: both sides end equal, and what the change expects holds.
struct OneSide {
  // Becomes the last part of the test's name, so it must be unique in its table and hold only
  // letters, digits and underscores, as googletest requires.
  const char* name;
  // Runs between two passes. The map holds "doc", "folder" and "inode", and looking up any other
  // key with [] adds it with the value 0, so a misspelt key turns into item id 0 instead of an
  // error.
  std::function<void(EngineTest&, std::map<std::string, std::int64_t>&)> change;
  // Runs after the comparison of the two sides, so it needs to look only at what equal trees can't
  // prove: that the item kept its platform id or its inode, or which side's change won.
  std::function<void(EngineTest&, std::map<std::string, std::int64_t>&)> check;
};

// googletest finds this by the type of its argument when it prints a parameter; without it, a
// failing row would be shown as the raw bytes of the struct.
void PrintTo(const OneSide& row, std::ostream* out) { *out << row.name; }

class OneSideChange : public Pass, public ::testing::WithParamInterface<OneSide> {};

// The first pass makes both sides agree, so what the second one finds comes from the row's change
// alone. The steps must keep this order: ids from the platform, pass, inode, change, pass,
// comparison.
TEST_P(OneSideChange, EndsWithBothSidesEqual) {
  std::map<std::string, std::int64_t> ids;
  ids["doc"] = remoteFile("/Docs/doc.txt", "first version");
  ids["folder"] = remoteFolder("/Archive");
  syncOnce();
  // Only now does the file exist on disk; read before the first pass, the inode would be 0 and the
  // rows that compare it would fail.
  ids["inode"] = static_cast<std::int64_t>(inodeOf(local("/Docs/doc.txt")));
  expectBoxEqualsPlatform();

  GetParam().change(*this, ids);
  syncOnce();

  expectBoxEqualsPlatform();
  EXPECT_EQ(box().status, SyncStatus::SYNCED) << ::testing::PrintToString(sync::toJson(boxOperations()).dump());
  GetParam().check(*this, ids);
}

// Rows that change the platform look at the local folder, and rows that change the folder look at
// the platform. The rows of the same size replace "first version" with "FIRST VERSION", 13 bytes
// both, so a comparison of sizes alone would miss the change.
const OneSide kOneSide[] = {
    {"RemoteAddInNewFolder",
     [](EngineTest& t, auto&) { t.remoteFile("/New/Deeper/added.txt", "added"); },
     [](EngineTest& t, auto&) { EXPECT_EQ(t.readLocal("/New/Deeper/added.txt"), "added"); }},
    {"RemoteRenameKeepsTheLocalIdentity",
     [](EngineTest& t, auto& ids) { t.remoteRename(ids["doc"], "renamed"); },
     [](EngineTest& t, auto& ids) {
       // The rename was given "renamed" without an extension, and the file is expected as
       // renamed.txt. The same inode shows that the local file was renamed in place; deleting it
       // and downloading it under the new name would leave equal trees too.
       EXPECT_EQ(static_cast<std::int64_t>(inodeOf(t.local("/Docs/renamed.txt"))), ids["inode"]);
     }},
    {"RemoteMoveKeepsTheLocalIdentity",
     [](EngineTest& t, auto& ids) { t.remoteMove(ids["doc"], "/Archive"); },
     [](EngineTest& t, auto& ids) {
       EXPECT_EQ(static_cast<std::int64_t>(inodeOf(t.local("/Archive/doc.txt"))), ids["inode"]);
     }},
    {"RemoteContentChange",
     [](EngineTest& t, auto& ids) { t.remoteContent(ids["doc"], "second version, longer"); },
     [](EngineTest& t, auto&) { EXPECT_EQ(t.readLocal("/Docs/doc.txt"), "second version, longer"); }},
    {"RemoteContentChangeOfTheSameSize",
     [](EngineTest& t, auto& ids) { t.remoteContent(ids["doc"], "FIRST VERSION"); },
     [](EngineTest& t, auto&) { EXPECT_EQ(t.readLocal("/Docs/doc.txt"), "FIRST VERSION"); }},
    {"RemoteRenameAndContentChangeTogether",
     [](EngineTest& t, auto& ids) {
       // No pass runs between these two changes, so a single pass has to bring new bytes and a new
       // name to the same item.
       t.remoteContent(ids["doc"], "new words");
       t.remoteRename(ids["doc"], "both");
     },
     [](EngineTest& t, auto&) { EXPECT_EQ(t.readLocal("/Docs/both.txt"), "new words"); }},
    {"RemoteDelete",
     [](EngineTest& t, auto& ids) { t.remoteDelete(ids["doc"]); },
     [](EngineTest& t, auto&) { EXPECT_FALSE(std::filesystem::exists(t.local("/Docs/doc.txt"))); }},
    {"LocalAddInNewFolder",
     [](EngineTest& t, auto&) { t.writeLocal("/Fresh/Inner/new.txt", "made here"); },
     [](EngineTest& t, auto&) { EXPECT_FALSE(t.remoteItem("/Fresh/Inner/new.txt").is_null()); }},
    {"LocalAddAtTheTop",
     [](EngineTest& t, auto&) { t.writeLocal("/top.txt", "top"); },
     [](EngineTest& t, auto&) { EXPECT_EQ(t.remoteItem("/top.txt")["parent_id"], 0); }},
    {"LocalRename",
     [](EngineTest& t, auto&) { t.renameLocal("/Docs/doc.txt", "/Docs/called.txt"); },
     [](EngineTest& t, auto& ids) { EXPECT_EQ(t.remoteId("/Docs/called.txt"), ids["doc"]); }},
    {"LocalMove",
     [](EngineTest& t, auto&) { t.renameLocal("/Docs/doc.txt", "/Archive/doc.txt"); },
     [](EngineTest& t, auto& ids) { EXPECT_EQ(t.remoteId("/Archive/doc.txt"), ids["doc"]); }},
    {"LocalContentChangeOfTheSameSize",
     [](EngineTest& t, auto&) { t.writeLocal("/Docs/doc.txt", "FIRST VERSION"); },
     [](EngineTest& t, auto& ids) { EXPECT_EQ(t.remoteId("/Docs/doc.txt"), ids["doc"]); }},
    {"EditorStyleReplaceKeepsThePlatformItem",
     [](EngineTest& t, auto&) {
       // The rename puts a different file, with its own inode, at the old path. The pass sees only
       // the result, and must take it as new content of the known item, not as a deletion and an
       // addition, which would give the platform item a new id.
       t.writeLocal("/Docs/doc.txt.tmp-save", "saved by an editor, longer");
       t.renameLocal("/Docs/doc.txt.tmp-save", "/Docs/doc.txt");
     },
     [](EngineTest& t, auto& ids) { EXPECT_EQ(t.remoteId("/Docs/doc.txt"), ids["doc"]); }},
    {"LocalDelete",
     [](EngineTest& t, auto&) { t.removeLocal("/Docs/doc.txt"); },
     [](EngineTest& t, auto&) { EXPECT_TRUE(t.remoteItem("/Docs/doc.txt").is_null()); }},
    {"LocalFolderDelete",
     [](EngineTest& t, auto&) { t.removeLocal("/Docs"); },
     [](EngineTest& t, auto&) { EXPECT_TRUE(t.remoteItem("/Docs").is_null()); }},
};

// The function names each test after its row, as in
// Pass/OneSideChange.EndsWithBothSidesEqual/RemoteDelete, so one row can be picked with a filter
// and keeps its name when the table is reordered.
INSTANTIATE_TEST_SUITE_P(Pass, OneSideChange, ::testing::ValuesIn(kOneSide),
                         [](const auto& row) { return std::string(row.param.name); });

// A change on each side of one item, then a pass.
struct BothSides {
  const char* name;
  // Makes the local and the remote change with no pass between them, so the next pass meets both
  // at once. It gets only the id of the document, the one item these rows change.
  std::function<void(EngineTest&, std::int64_t doc)> change;
  std::function<void(EngineTest&, std::int64_t doc)> check;
};

void PrintTo(const BothSides& row, std::ostream* out) { *out << row.name; }

class BothSidesChange : public Pass, public ::testing::WithParamInterface<BothSides> {};

// Holds only pairs of changes that can be settled without asking the user: no error may be
// recorded. Pairs that must end as a conflict have tests of their own below, since their two sides
// stay different.
TEST_P(BothSidesChange, EndsWithBothSidesEqualAndNoConflict) {
  const std::int64_t doc = remoteFile("/Docs/doc.txt", "first version");
  remoteFolder("/Archive");
  syncOnce();

  GetParam().change(*this, doc);
  syncOnce();

  EXPECT_EQ(boxOperations().errorCount(), 0u) << sync::toJson(boxOperations()).dump();
  EXPECT_EQ(box().status, SyncStatus::SYNCED);
  expectBoxEqualsPlatform();
  GetParam().check(*this, doc);
}

const BothSides kBothSides[] = {
    {"DeletedOnBothSides",
     [](EngineTest& t, std::int64_t doc) {
       t.removeLocal("/Docs/doc.txt");
       t.remoteDelete(doc);
     },
     [](EngineTest& t, std::int64_t) { EXPECT_TRUE(t.remoteItem("/Docs/doc.txt").is_null()); }},
    {"LocalRenameVsRemoteMove",
     [](EngineTest& t, std::int64_t doc) {
       // A name and a parent folder are separate properties, so both changes survive: mine.txt
       // from here and /Archive from the platform give /Archive/mine.txt, still with the same id.
       t.renameLocal("/Docs/doc.txt", "/Docs/mine.txt");
       t.remoteMove(doc, "/Archive");
     },
     [](EngineTest& t, std::int64_t doc) { EXPECT_EQ(t.remoteId("/Archive/mine.txt"), doc); }},
    {"RenamedAlikeOnBothSides",
     [](EngineTest& t, std::int64_t doc) {
       t.renameLocal("/Docs/doc.txt", "/Docs/same.txt");
       t.remoteRename(doc, "same");
     },
     [](EngineTest& t, std::int64_t doc) { EXPECT_EQ(t.remoteId("/Docs/same.txt"), doc); }},
    {"LocalDeleteOfAnItemChangedRemotely",
     [](EngineTest& t, std::int64_t doc) {
       // The deletion wins over new content on the platform. The opposite case, a local edit of a
       // file deleted there, keeps the edit as a conflict, because those bytes exist nowhere else.
       t.removeLocal("/Docs/doc.txt");
       t.remoteContent(doc, "changed by alice");
     },
     [](EngineTest& t, std::int64_t) { EXPECT_TRUE(t.remoteItem("/Docs/doc.txt").is_null()); }},
    {"SameNewContentOnBothSides",
     [](EngineTest& t, std::int64_t doc) {
       // Both sides differ from the agreed version but not from each other, so equal bytes must be
       // recognised before a conflict is declared.
       t.writeLocal("/Docs/doc.txt", "agreed text");
       t.remoteContent(doc, "agreed text");
     },
     [](EngineTest& t, std::int64_t doc) { EXPECT_EQ(t.remoteId("/Docs/doc.txt"), doc); }},
};

INSTANTIATE_TEST_SUITE_P(Pass, BothSidesChange, ::testing::ValuesIn(kBothSides),
                         [](const auto& row) { return std::string(row.param.name); });

// The two sides are left different on purpose, so there is no comparison of trees here. The second
// pass matters as much as the first: a conflict must not settle itself by deleting the edit once
// it has been reported.
TEST_F(Pass, ALocalEditOfAFileDeletedOnThePlatformIsKeptAsAConflict) {
  const std::int64_t doc = remoteFile("/doc.txt", "first version");
  syncOnce();
  writeLocal("/doc.txt", "my unsaved work, longer than before");
  remoteDelete(doc);

  syncOnce();

  EXPECT_EQ(readLocal("/doc.txt"), "my unsaved work, longer than before");
  ASSERT_EQ(boxOperations().conflicted.size(), 1u);
  EXPECT_EQ(box().status, SyncStatus::ERROR);
  // The next pass keeps it too.
  syncOnce();
  EXPECT_EQ(readLocal("/doc.txt"), "my unsaved work, longer than before");
}

// No pass has run before, so no record links the two files and only their content can show that
// they agree. The platform's count of 2 is the folder and the one file.
TEST_F(Pass, AFileCreatedOnBothSidesWithTheSameBytesIsAgreement) {
  writeLocal("/Shared/plan.txt", "the same plan");
  makeLocalFolder("/Shared");
  remoteFile("/Shared/plan.txt", "the same plan");

  syncOnce();

  EXPECT_EQ(boxOperations().errorCount(), 0u);
  EXPECT_EQ(box().status, SyncStatus::SYNCED);
  EXPECT_EQ(platformCount(), 2u);  // no second copy uploaded
  expectBoxEqualsPlatform();
}

TEST_F(Pass, AFileCreatedOnBothSidesWithDifferentContentIsAConflict) {
  writeLocal("/plan.txt", "my plan");
  const std::int64_t theirs = remoteFile("/plan.txt", "their plan");

  syncOnce();

  const auto operations = boxOperations();
  ASSERT_EQ(operations.conflicted.size(), 1u);
  EXPECT_TRUE(operations.conflicted.contains(theirs));  // keyed by the platform's id
  EXPECT_EQ(readLocal("/plan.txt"), "my plan");
  EXPECT_EQ(platformCount(), 1u);
  EXPECT_EQ(box().status, SyncStatus::ERROR);
}

TEST_F(Pass, AVersionedFileChangedOnBothSidesIsAConflict) {
  const std::int64_t plan = remoteFile("/plan.docx", "v1", {{"versioned", true}});
  syncOnce();
  writeLocal("/plan.docx", "local v2, longer");
  remoteContent(plan, "remote v2");

  syncOnce();

  ASSERT_EQ(boxOperations().conflicted.size(), 1u);
  EXPECT_EQ(readLocal("/plan.docx"), "local v2, longer");
  EXPECT_EQ(box().status, SyncStatus::ERROR);
}

TEST_F(Pass, AVersionedFileChangedLocallySendsANewVersion) {
  const std::int64_t plan = remoteFile("/plan.docx", "v1", {{"versioned", true}});
  syncOnce();
  // Taken before the pass, since the upload changes the item's version. Afterwards the id must be
  // the same and the version different: a new version of the item, not a new item.
  const json before = remoteItem("/plan.docx");
  writeLocal("/plan.docx", "local v2, longer");

  syncOnce();

  expectBoxEqualsPlatform();
  const json after = remoteItem("/plan.docx");
  EXPECT_EQ(after["id"], plan);
  EXPECT_NE(after["version"], before["version"]);
}

// The missing folder itself must not be read as a deletion of everything in it. Here two files and
// a folder would be lost on the platform if it were.
TEST_F(Pass, ALocallyDeletedBoxFolderIsDownloadedAgainAndNothingIsDeletedOnThePlatform) {
  remoteFile("/Docs/a.txt", "a");
  remoteFile("/b.txt", "b");
  syncOnce();
  const auto platform = platformTree();
  std::filesystem::remove_all(boxFolder());

  syncOnce();

  EXPECT_EQ(platformTree(), platform);
  expectBoxEqualsPlatform();
}

TEST_F(Pass, AFailedListingLeavesTheBoxInErrorAndTheNextPassConverges) {
  remoteFile("/a.txt", "a");
  fault({{"method", "GET"}, {"path_prefix", std::string("/api/spheres/") + kBox + "/boxresources"}, {"status", 500}, {"count", 1}});

  // A failed listing leaves the pass as an exception, because without it there is nothing to
  // compare. A failed upload, as in the next test, is only recorded and the pass goes on. The
  // fault is used up after one request, so the second pass gets its listing.
  EXPECT_ANY_THROW(syncOnce());
  const auto failed = box();
  EXPECT_EQ(failed.status, SyncStatus::ERROR);
  EXPECT_EQ(failed.mode, SyncMode::AUTO);
  ASSERT_EQ(boxOperations().exceptions.size(), 1u);

  syncOnce();
  EXPECT_EQ(box().status, SyncStatus::SYNCED);
  EXPECT_EQ(boxOperations().errorCount(), 0u);
  expectBoxEqualsPlatform();
}

// The first three upload requests fail and the other seven arrive. Three recorded exceptions also
// show that a failed upload is not tried again within the same pass; the next pass sends it.
TEST_F(Pass, ThreeFailingUploadsOfTenAreRecordedAndTheNextPassSendsThem) {
  for (int i = 0; i < 10; ++i) writeLocal("/file" + std::to_string(i) + ".txt", "content " + std::to_string(i));
  fault({{"method", "POST"}, {"path_prefix", "/api/upload/box_resource"}, {"status", 500}, {"count", 3}});

  syncOnce();

  EXPECT_EQ(boxOperations().exceptions.size(), 3u);
  EXPECT_EQ(platformCount(), 7u);
  EXPECT_EQ(box().status, SyncStatus::ERROR);

  syncOnce();
  EXPECT_EQ(box().status, SyncStatus::SYNCED);
  EXPECT_EQ(platformCount(), 10u);
  expectBoxEqualsPlatform();
}

TEST_F(Pass, SwitchingTheBoxOffStopsThePassBeforeItsNextTask) {
  for (int i = 0; i < 8; ++i) remoteFile("/file" + std::to_string(i) + ".txt", "content");
  // The listener calls back into the engine while a pass is running, so progress and switching off
  // must both work from inside a notice. With 8 files and the switch-off at 2 done, between 2 and
  // 7 files may be on disk at the end.
  engine_->control().setProgressListener([this] {
    auto progress = engine_->control().progress(kBox);
    if (progress && progress->filesDone == 2) engine_->control().desyncBox(kBox, context_, false);
  });

  syncOnce();  // ends quietly

  const auto state = box();
  EXPECT_EQ(state.status, SyncStatus::UNSYNCED);
  EXPECT_EQ(state.mode, SyncMode::AUTO);
  EXPECT_FALSE(state.dirty);
  EXPECT_LT(localTree().size(), 8u);
  EXPECT_GE(localTree().size(), 2u);

  // Switched on again, the box completes from where it stopped.
  engine_->control().setProgressListener({});
  // The listener has to be cleared first, or it would switch the box off again at the second file.
  // The state is read straight after this call, so the call must run the pass before it returns.
  engine_->control().startBoxSync(kBox, context_);
  EXPECT_EQ(box().status, SyncStatus::SYNCED);
  expectBoxEqualsPlatform();
}

// The listing only reads a switch-off; the pass it stops turns the box off.
TEST_F(Pass, SwitchingTheBoxOffDuringTheListingEndsThePassWithTheBoxOff) {
  remoteFile("/a.txt", "a");
  fault({{"method", "GET"}, {"path_prefix", std::string("/api/spheres/") + kBox + "/boxresources"}, {"delay_ms", 1500}, {"count", 1}});
  std::thread meanwhile([this] {
    // The listing is held for 1500 ms and the switch-off comes at about 500 ms, well inside that
    // wait. A shorter delay on the listing or a longer sleep could let the pass reach its tasks
    // first.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    engine_->control().desyncBox(kBox, context_, false);
  });

  syncOnce();  // ends quietly
  // Joined before the state is read, so that the switch-off has finished, and because destroying a
  // thread that was not joined ends the program.
  meanwhile.join();

  const auto state = box();
  EXPECT_EQ(state.status, SyncStatus::UNSYNCED);
  EXPECT_EQ(state.mode, SyncMode::AUTO);
  EXPECT_FALSE(state.dirty);
  EXPECT_EQ(state.processCounter, 0);
  EXPECT_EQ(localTree().size(), 0u) << "nothing of the stopped pass ran";
}

TEST_F(Pass, AChangeDuringAPassMakesItStartOver) {
  remoteFile("/a.txt", "a");
  // The box listing waits, long enough for a change to arrive meanwhile.
  fault({{"method", "GET"}, {"path_prefix", std::string("/api/spheres/") + kBox + "/boxresources"}, {"delay_ms", 1500}, {"count", 1}});
  std::thread meanwhile([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    remoteFile("/late.txt", "arrived during the pass");
    // The file must exist before the box is marked, or the repeated listing could run too early to
    // show it. That listing is not delayed, since the fault covers one request.
    engine_->control().setBoxAsDirty(kBox, context_);
  });

  syncOnce();
  meanwhile.join();

  EXPECT_EQ(readLocal("/late.txt"), "arrived during the pass");
  EXPECT_FALSE(box().dirty);
  EXPECT_EQ(box().status, SyncStatus::SYNCED);
  expectBoxEqualsPlatform();
}

// With 25 of 30 files gone, every deletion is held back, not just those beyond some limit, and
// each is kept as an entry of its own with the cause.
TEST_F(Pass, DeletingMostOfABoxLocallyWaitsForTheUser) {
  for (int i = 0; i < 30; ++i) remoteFile("/file" + std::to_string(i) + ".txt", "content");
  syncOnce();
  for (int i = 0; i < 25; ++i) removeLocal("/file" + std::to_string(i) + ".txt");

  syncOnce();

  EXPECT_EQ(platformCount(), 30u);  // nothing deleted on the platform
  const auto operations = boxOperations();
  EXPECT_EQ(operations.forbidden.size(), 25u);
  for (const auto& [key, entry] : operations.forbidden) {
    ASSERT_TRUE(std::holds_alternative<sync::Operation>(entry));
    EXPECT_EQ(std::get<sync::Operation>(entry).cause, ForbiddenCause::MASS_DELETION);
  }
  EXPECT_EQ(box().status, SyncStatus::ERROR);
}

TEST_F(Pass, ARenamedSphereRenamesTheBoxFolder) {
  remoteFile("/Docs/a.txt", "a");
  syncOnce();
  writeLocal("/not yet sent.txt", "mine");  // never sent: must survive the rename
  const auto before = boxFolder();
  const ino_t inode = inodeOf(local("/Docs/a.txt"));

  ASSERT_EQ(box().status, SyncStatus::SYNCED);
  // This call renames the folder and also runs a pass: the unsent file is checked below with no
  // other pass started. Both the old folder and the inode are read before it, because the helpers
  // resolve paths against the new folder afterwards.
  engine_->control().updateBoxesState({{kBox, "Renamed Box"}}, context_);

  EXPECT_FALSE(std::filesystem::exists(before));
  EXPECT_NE(boxFolder(), before);
  EXPECT_EQ(inodeOf(local("/Docs/a.txt")), inode);  // moved, not downloaded again
  EXPECT_EQ(box().name, "Renamed Box");
  EXPECT_FALSE(remoteItem("/not yet sent.txt").is_null());  // and the pass sent the new file
  expectBoxEqualsPlatform();
}

TEST_F(Pass, UpdateBoxesStateAddsNewSpheresAndDropsUnreachableBoxes) {
  remoteFile("/a.txt", "a");
  syncOnce();
  const auto folder = boxFolder();

  // The map is the whole set of spheres that can be reached, not a list of additions: kBox is
  // absent, so its box and its fully sent folder go, while other_box is added switched off.
  engine_->control().updateBoxesState({{"other_box", "Other"}}, context_);

  EXPECT_FALSE(engine_->state().getBox(kBox));
  EXPECT_FALSE(std::filesystem::exists(folder));
  const auto other = engine_->state().getBox("other_box");
  ASSERT_TRUE(other);
  EXPECT_EQ(other->status, SyncStatus::UNSYNCED);
  EXPECT_EQ(other->name, "Other");
}

TEST_F(Pass, AnUnreachableBoxWithUnsentChangesKeepsItsFolder) {
  remoteFile("/a.txt", "a");
  syncOnce();
  writeLocal("/mine.txt", "never sent");
  const auto folder = boxFolder();

  engine_->control().updateBoxesState({}, context_);

  EXPECT_FALSE(engine_->state().getBox(kBox));
  // No leading slash here: joining a path with an absolute one would drop the folder and look for
  // /mine.txt at the root.
  EXPECT_TRUE(std::filesystem::exists(folder / "mine.txt"));
}

TEST_F(Pass, StoreWritesDoNotGrowWithTheNumberOfTasks) {
  for (int i = 0; i < 60; ++i) remoteFile("/f" + std::to_string(i) + ".txt", "x");
  // Counted from after the platform's files are made, so only the pass is measured. One write for
  // each task would give at least 60, twice the limit.
  const std::size_t before = storeWrites();
  syncOnce();
  const std::size_t writes = storeWrites() - before;
  // Coalesced: a pass of 60 tasks writes the file a handful of times, not once per task.
  EXPECT_LT(writes, 30u) << writes;
  restartEngine();
  EXPECT_EQ(box().tree->size(), 60u);  // and what it wrote is complete
}

class MemberPass : public EngineTest {
 protected:
  // Gives demo the MEMBER role alone and alice ADMIN, so changing an item that alice owns is
  // refused for lack of ownership.
  json members() const override {
    return json::array({{{"login", "demo"}, {"roles", {"MEMBER"}}}, {{"login", "alice"}, {"roles", {"ADMIN"}}}});
  }
};

TEST_F(MemberPass, RefusedChangesAreSetAsideWithTheirCause) {
  remoteFile("/theirs.txt", "alice's");
  const std::int64_t locked = remoteFolder("/Locked");
  syncOnce();
  // The folder is synced before it is locked, and the pass after that brings the lock into the
  // box's records before any local change is made.
  remoteLock(locked);
  syncOnce();

  renameLocal("/theirs.txt", "/renamed.txt");        // not the owner, MEMBER only
  writeLocal("/notes.md", "markdown");               // extension not allowed
  writeLocal("/README", "no extension");             // no extension
  writeLocal("/mine.txt", "mine");
  // Sends mine.txt, so that the move below is a change of an item the platform knows, not an
  // addition inside the locked folder. The other three changes are refused here and again in the
  // next pass, yet are counted once below: refusals are found anew, not added up.
  syncOnce();
  renameLocal("/mine.txt", "/Locked/mine.txt");      // into a locked folder

  syncOnce();

  std::map<ForbiddenCause, int> causes;
  for (const auto& [key, entry] : boxOperations().forbidden) {
    // An entry is one operation or a pair; for a pair, the first operation is the one whose cause
    // is read.
    const auto& operation = std::holds_alternative<sync::Operation>(entry)
                                ? std::get<sync::Operation>(entry)
                                : std::get<sync::OperationPair>(entry).first;
    ASSERT_TRUE(operation.cause);
    ++causes[*operation.cause];
  }
  EXPECT_EQ(causes[ForbiddenCause::OWNERSHIP], 1);
  EXPECT_EQ(causes[ForbiddenCause::UNALLOWED_EXTENSION], 2);
  // Moving into a locked folder: the item itself now counts as locked, or its destination does.
  EXPECT_EQ(causes[ForbiddenCause::LOCKED] + causes[ForbiddenCause::LOCKED_DESTINATION], 1);
  EXPECT_FALSE(remoteItem("/theirs.txt").is_null());  // nothing of it reached the platform
  EXPECT_TRUE(remoteItem("/notes.md").is_null());
  EXPECT_TRUE(remoteItem("/Locked/mine.txt").is_null());
  EXPECT_EQ(box().status, SyncStatus::ERROR);
}

}  // namespace
}  // namespace tessary::testing
