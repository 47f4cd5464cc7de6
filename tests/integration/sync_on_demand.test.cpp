// On-demand boxes against the local stack: the engine keeps the box's backing folder as it keeps
// a box folder, with placeholders where it would download; a placeholder never goes up as
// content; switching a box's storage and freeing space move and empty files in place, so the
// internal tree's records stay. The mount is a recording stand-in: what is checked here is what
// the engine asks of it and what it leaves in the folders.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>

#include "core/sync/ondemand/placeholder.hpp"
#include "core/sync/ondemand/placeholder_checks.hpp"
#include "core/sync/ondemand/storage_switch.hpp"
#include "integration/support/engine_fixture.hpp"

namespace tessary::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using sync::BoxStorage;
using sync::SyncStatus;

struct RecordingMounts final : sync::BoxMounts {
  void mount(const std::string& externalId, const std::string& backing, const std::string& visible) override {
    std::lock_guard guard(mutex);
    calls.push_back("mount " + externalId + " " + backing + " " + visible);
  }
  void unmount(const std::string& externalId) override {
    std::lock_guard guard(mutex);
    calls.push_back("unmount " + externalId);
  }
  std::int64_t dropCachedContents(const std::string& externalId) override {
    std::lock_guard guard(mutex);
    calls.push_back("drop " + externalId);
    return 7;
  }
  bool fileIsOpen(const std::string&, std::int64_t) override { return false; }
  std::vector<std::string> taken() {
    std::lock_guard guard(mutex);
    return std::exchange(calls, {});
  }
  std::mutex mutex;
  std::vector<std::string> calls;
};

struct stat statOf(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info;
}

// Whether any byte of the file is on disk (an extended attribute too long for the inode may take
// a block of its own on some file systems: the blocks count does not tell).
bool holdsData(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_GE(fd, 0) << path;
  const off_t data = ::lseek(fd, 0, SEEK_DATA);
  const int error = errno;
  ::close(fd);
  return data >= 0 || error != ENXIO;
}

class OnDemand : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    mounts_ = std::make_shared<RecordingMounts>();
    engine_->setBoxMounts(mounts_);
  }

  void makeOnDemand() { engine_->kept().setStorage(kBox, BoxStorage::onDemand); }

  std::string visible() const { return engine_->folders().visibleFolder(kBox); }
  std::string backing() const { return engine_->folders().backingFolder(kBox); }
  std::string mountCall() const { return "mount " + std::string(kBox) + " " + backing() + " " + visible(); }

  // Where the platform serves the content of the item at `path` now (the engine's record of
  // another item tells where files are served).
  std::string contentUrl(const std::string& path, std::int64_t recordedId) const {
    const std::string recorded = *box().tree->find(recordedId)->url;
    return recorded.substr(0, recorded.rfind('/') + 1) + std::to_string(remoteItem(path)["cloudfile_id"].get<std::int64_t>());
  }


  // The file is a placeholder of the platform's item at `path`: marked with its id, size and
  // url, that size with no blocks.
  void expectPlaceholderOf(const std::string& path, std::int64_t size) {
    const json item = remoteItem(path);
    ASSERT_FALSE(item.is_null()) << path;
    const auto mark = sync::readPlaceholder(local(path).string());
    ASSERT_TRUE(mark) << path << " is not a placeholder";
    EXPECT_EQ(mark->id, item["id"].get<std::int64_t>()) << path;
    EXPECT_EQ(mark->size, size) << path;
    const sync::ResourceNode* record = box().tree->find(mark->id);
    ASSERT_NE(record, nullptr) << path;
    ASSERT_TRUE(record->url) << path;
    EXPECT_EQ(mark->version, sync::PlaceholderMark::versionOf(*record->url)) << path << ": the recorded version's content";
    EXPECT_EQ(statOf(local(path)).st_size, size) << path;
    EXPECT_FALSE(holdsData(local(path))) << path;
  }

  std::shared_ptr<RecordingMounts> mounts_;
};

TEST_F(OnDemand, APassMakesPlaceholdersWithoutFetchingAndFollowsRemoteChanges) {
  const std::int64_t report = remoteFile("/Reports/2024/q1.pdf", std::string(5000, 'q'));
  remoteFile("/notes.txt", "notes");
  remoteFile("/empty.txt", "");
  remoteFolder("/Empty folder");
  makeOnDemand();
  const auto downloads = countRequests("GET", "/files/");
  const auto uploads = countRequests("POST", "/api/upload/box_resource");

  syncOnce();

  EXPECT_EQ(box().status, SyncStatus::SYNCED) << sync::toJson(boxOperations()).dump();
  EXPECT_EQ(boxOperations().errorCount(), 0u);
  EXPECT_THAT(mounts_->taken(), ::testing::ElementsAre(mountCall()));
  EXPECT_TRUE(fs::is_directory(visible())) << "the mount point is made";
  EXPECT_TRUE(fs::is_empty(visible())) << "nothing is written where the user looks";
  expectPlaceholderOf("/Reports/2024/q1.pdf", 5000);
  expectPlaceholderOf("/notes.txt", 5);
  EXPECT_FALSE(sync::readPlaceholder(local("/empty.txt").string())) << "nothing to fetch: the empty file itself";
  EXPECT_EQ(statOf(local("/empty.txt")).st_size, 0);
  EXPECT_TRUE(fs::is_directory(local("/Empty folder")));
  // The platform's time, so the file shows when it was changed there.
  EXPECT_EQ(statOf(local("/notes.txt")).st_mtim.tv_sec,
            box().tree->find(remoteId("/notes.txt"))->updated_at);

  // Placeholders are recorded as they are: the next pass has nothing to do.
  const auto platformBefore = platformTree();
  syncOnce();
  EXPECT_EQ(platformTree(), platformBefore);
  EXPECT_EQ(box().status, SyncStatus::SYNCED);
  EXPECT_THAT(mounts_->taken(), ::testing::IsEmpty()) << "mounted once";

  // A new version on the platform makes the placeholder the new one's, in place.
  const auto inode = statOf(local("/Reports/2024/q1.pdf")).st_ino;
  remoteContent(report, std::string(7000, 'r'));
  syncOnce();
  expectPlaceholderOf("/Reports/2024/q1.pdf", 7000);
  EXPECT_EQ(statOf(local("/Reports/2024/q1.pdf")).st_ino, inode);
  EXPECT_EQ(box().status, SyncStatus::SYNCED);

  EXPECT_EQ(requestsCounted(downloads), 0);
  EXPECT_EQ(requestsCounted(uploads), 0);
}

TEST_F(OnDemand, LocalAdditionsAndEditsGoUpAsInAFullBox) {
  remoteFile("/Docs/kept.txt", "kept on the platform");
  makeOnDemand();
  syncOnce();

  writeLocal("/Docs/new.txt", "made here");
  syncOnce();
  EXPECT_EQ(platformTree()["/Docs/new.txt"].sha256, sha256Hex("made here"));

  writeLocal("/Docs/new.txt", "edited here, longer");
  syncOnce();
  EXPECT_EQ(platformTree()["/Docs/new.txt"].sha256, sha256Hex("edited here, longer"));
  EXPECT_EQ(box().status, SyncStatus::SYNCED) << sync::toJson(boxOperations()).dump();
  EXPECT_EQ(platformTree()["/Docs/kept.txt"].sha256, sha256Hex("kept on the platform"));
}

// A new time set through the mount (utimens is passed through) changes no content: the
// placeholder is neither sent nor kept from following the platform.
TEST_F(OnDemand, ATouchedPlaceholderIsNotAnEdit) {
  const std::int64_t id = remoteFile("/touched.txt", "the platform's bytes");
  makeOnDemand();
  syncOnce();
  const auto uploads = countRequests("POST", "/api/upload/box_resource");

  const fs::path path = local("/touched.txt");
  fs::last_write_time(path, fs::last_write_time(path) + std::chrono::hours(1));
  syncOnce();
  EXPECT_EQ(box().status, SyncStatus::SYNCED) << sync::toJson(boxOperations()).dump();

  remoteRename(id, "renamed");
  syncOnce();
  EXPECT_EQ(box().status, SyncStatus::SYNCED) << sync::toJson(boxOperations()).dump();
  expectPlaceholderOf("/renamed.txt", 20);
  EXPECT_EQ(platformTree()["/renamed.txt"].sha256, sha256Hex("the platform's bytes"));
  EXPECT_EQ(requestsCounted(uploads), 0);
}

// What a kill leaves between a placeholder's write and its record: an added placeholder the
// internal tree does not know is dropped (the pass makes it again), and a placeholder half-way
// to the platform's new version is still the recorded item (the pass finishes the change).
TEST_F(OnDemand, PlaceholdersAKillLeftUnrecordedAreNeverSentNorDeleted) {
  const std::int64_t doc = remoteFile("/doc.txt", "first");
  const std::int64_t other = remoteFile("/other.txt", "other");
  makeOnDemand();
  syncOnce();
  const auto uploads = countRequests("POST", "/api/upload/box_resource");
  const auto inodeOfDoc = statOf(local("/doc.txt")).st_ino;

  sync::makePlaceholder(local("/stray.txt").string(), sync::PlaceholderMark::of(other, 5, contentUrl("/other.txt", other)), 0);
  remoteContent(doc, "second, longer");
  const std::string url = contentUrl("/doc.txt", doc);
  sync::makePlaceholder(local("/doc.txt").string(), sync::PlaceholderMark::of(doc, 14, url), 0);  // in place, unrecorded
  ASSERT_EQ(statOf(local("/doc.txt")).st_ino, inodeOfDoc);

  syncOnce();

  EXPECT_EQ(box().status, SyncStatus::SYNCED) << sync::toJson(boxOperations()).dump();
  EXPECT_FALSE(fs::exists(local("/stray.txt")));
  EXPECT_TRUE(remoteItem("/stray.txt").is_null());
  EXPECT_EQ(platformTree()["/doc.txt"].sha256, sha256Hex("second, longer")) << "never deleted nor replaced";
  expectPlaceholderOf("/doc.txt", 14);
  EXPECT_EQ(statOf(local("/doc.txt")).st_ino, inodeOfDoc);
  expectPlaceholderOf("/other.txt", 5);
  EXPECT_EQ(requestsCounted(uploads), 0);
}

TEST_F(OnDemand, SwitchingKeepsTheRecordsAndFreeingSpaceKeepsUnsentChanges) {
  remoteFile("/Docs/a.txt", std::string(20000, 'a'));
  remoteFile("/Docs/b.txt", "bee");
  remoteFile("/top.txt", "top");
  syncOnce();
  const auto inodeOfA = statOf(local("/Docs/a.txt")).st_ino;
  const fs::path documentsSide = local("/Docs/a.txt");

  engine_->control().setBoxStorage(kBox, BoxStorage::onDemand, context_);
  EXPECT_EQ(box().storage, BoxStorage::onDemand);
  EXPECT_THAT(mounts_->taken(), ::testing::ElementsAre(mountCall()));
  EXPECT_TRUE(fs::is_empty(visible()));
  EXPECT_EQ(statOf(backing() + "/Docs/a.txt").st_ino, inodeOfA) << "moved, not copied";
  EXPECT_EQ(local("/Docs/a.txt"), fs::path(backing() + "/Docs/a.txt"));

  // Nothing looks changed to the pass.
  const auto uploads = countRequests("POST", "/api/upload/box_resource");
  const auto platformBefore = platformTree();
  syncOnce();
  EXPECT_EQ(platformTree(), platformBefore);
  EXPECT_EQ(box().status, SyncStatus::SYNCED) << sync::toJson(boxOperations()).dump();

  writeLocal("/top.txt", "an edit not sent yet");
  const std::int64_t freed = engine_->control().freeUpSpace(kBox, context_);
  EXPECT_GE(freed, 20000 + 7);
  EXPECT_THAT(mounts_->taken(), ::testing::ElementsAre("drop " + std::string(kBox)));
  expectPlaceholderOf("/Docs/a.txt", 20000);
  expectPlaceholderOf("/Docs/b.txt", 3);
  EXPECT_EQ(statOf(local("/Docs/a.txt")).st_ino, inodeOfA) << "emptied in place";
  EXPECT_EQ(readLocal("/top.txt"), "an edit not sent yet");
  EXPECT_FALSE(sync::readPlaceholder(local("/top.txt").string()));
  syncOnce();
  EXPECT_EQ(platformTree()["/top.txt"].sha256, sha256Hex("an edit not sent yet"));
  EXPECT_EQ(requestsCounted(uploads), 1) << "only the edit";

  const auto downloads = countRequests("GET", "/files/");
  engine_->control().setBoxStorage(kBox, BoxStorage::full, context_);
  EXPECT_EQ(box().storage, BoxStorage::full);
  EXPECT_THAT(mounts_->taken(), ::testing::ElementsAre("unmount " + std::string(kBox)));
  EXPECT_EQ(requestsCounted(downloads), 2);
  EXPECT_FALSE(fs::exists(backing()));
  EXPECT_EQ(local("/Docs/a.txt"), documentsSide);
  EXPECT_EQ(statOf(documentsSide).st_ino, inodeOfA) << "filled in place, moved back";
  EXPECT_FALSE(sync::readPlaceholder(documentsSide.string()));
  EXPECT_FALSE(engine_->control().progress(kBox)) << "the switch's progress ends with it";
  expectBoxEqualsPlatform();

  syncOnce();
  EXPECT_EQ(requestsCounted(uploads), 1) << "filled files are as recorded";
  EXPECT_EQ(box().status, SyncStatus::SYNCED) << sync::toJson(boxOperations()).dump();
  expectBoxEqualsPlatform();
}

TEST_F(OnDemand, AFullBoxCannotFreeSpaceNorMoveToACacheOnAnotherDisk) {
  remoteFile("/a.txt", "a");
  syncOnce();
  EXPECT_THROW(engine_->control().freeUpSpace(kBox, context_), sync::BoxStorageError);

  // /dev/shm is a file system of its own wherever the tests run.
  const fs::path otherDisk = fs::path("/dev/shm") / home_.filename();
  engine_.reset();
  engine_ = std::make_unique<sync::SyncEngine>(
      sync::EngineLocations{home_ / "config" / ".sync", (home_ / "Documents").string(), otherDisk.string()},
      sync::RemoteResources([this] { return apiSettings(); }));
  engine_->setBoxMounts(mounts_);
  engine_->control().loadStoredState();
  try {
    engine_->control().setBoxStorage(kBox, BoxStorage::onDemand, context_);
    ADD_FAILURE() << "switched";
  } catch (const sync::BoxStorageError& failure) {
    EXPECT_EQ(failure.message(), "The box folder and the cache folder are on different disks.");
  }
  fs::remove_all(otherDisk);
  EXPECT_EQ(box().storage, BoxStorage::full);
  EXPECT_EQ(readLocal("/a.txt"), "a");
  EXPECT_THAT(mounts_->taken(), ::testing::IsEmpty());
}

TEST_F(OnDemand, MountsFollowTheBoxThroughStartsSwitchOffsAndStops) {
  remoteFile("/a.txt", "a");
  makeOnDemand();
  syncOnce();
  ASSERT_THAT(mounts_->taken(), ::testing::ElementsAre(mountCall()));

  // The program started again: every on-demand box taking part is mounted before any pass.
  restartEngine();
  engine_->setBoxMounts(mounts_);
  engine_->kept().pause(true);
  engine_->control().initStateFromStore(context_);
  EXPECT_THAT(mounts_->taken(), ::testing::ElementsAre(mountCall()));

  engine_->control().unmountAll();
  EXPECT_THAT(mounts_->taken(), ::testing::ElementsAre("unmount " + std::string(kBox)));

  engine_->kept().pause(false);
  syncOnce();
  EXPECT_THAT(mounts_->taken(), ::testing::ElementsAre(mountCall()));
  engine_->control().desyncBox(kBox, context_, true);
  EXPECT_THAT(mounts_->taken(), ::testing::ElementsAre("unmount " + std::string(kBox)));
  EXPECT_FALSE(fs::exists(engine_->folders().boxCacheFolder(kBox)));
  EXPECT_FALSE(fs::exists(visible()));
}

}  // namespace
}  // namespace tessary::testing
