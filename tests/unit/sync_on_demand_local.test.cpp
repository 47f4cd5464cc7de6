// The local side of an on-demand box: which folder the engine works in and which one the user
// sees, the watcher's paths read in the backing folder, placeholders made where a full box
// downloads, and the scan and the byte comparison that never take a placeholder for content.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "core/sync/live/own_writes.hpp"
#include "core/sync/local/box_folders.hpp"
#include "core/sync/local/entry_operations.hpp"
#include "core/sync/local/recorded_copy.hpp"
#include "core/sync/ondemand/placeholder.hpp"
#include "core/sync/ondemand/placeholder_checks.hpp"
#include "core/sync/pass/same_bytes.hpp"
#include "core/sync/pass/side_detection.hpp"
#include "core/sync/model/resource_node_json.hpp"
#include "core/sync/state/sync_state.hpp"

namespace tessary::sync {
namespace {

namespace stdfs = std::filesystem;

// Uses lstat so that the entry itself is described, not the target of a link. If the call fails,
// the test is marked as failed but goes on with an all-zero struct, so later comparisons in the
// same test may fail too.
struct stat statOf(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info;
}

// Every test gets its own temporary home holding both the drive and the cache, and two boxes:
// lazy1 on demand, full1 left with the default storage. The folders object stores neither box; its
// callbacks look up name and storage in state, so a box set in the middle of a test is seen too.
class OnDemandLocal : public ::testing::Test {
 protected:
  // mkdtemp replaces the X's in the string itself, so after the call the pattern is the name of
  // the new directory. Static because it runs as a member initialiser, before SetUp.
  static stdfs::path makeHome() {
    std::string pattern = (stdfs::temp_directory_path() / "sync-on-demand-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
    return pattern;
  }

  // The boxes go into state before any folder call, since the callbacks answer from there. Only
  // lazy1 gets its directories here; a test that writes into full1 creates that box's directory
  // first.
  void SetUp() override {
    stdfs::create_directories(home / "Documents");
    BoxState lazy;
    lazy.name = "Lazy: box";
    lazy.storage = BoxStorage::onDemand;
    state.setBox("lazy1", lazy);
    BoxState full;
    full.name = "Full";
    state.setBox("full1", full);
    folders.createDriveDirectory();
    folders.createBoxDirectory("lazy1");
    backing = folders.backingFolder("lazy1");
    visible = folders.visibleFolder("lazy1");
  }
  void TearDown() override { stdfs::remove_all(home); }

  // Needs a path with an extension: "/Docs/a.txt" gives name "a" and ext "txt", while a path
  // without one would make substr(1) throw on the empty string. The node belongs to lazy1 unless
  // the caller changes its sphere id.
  ResourceNode fileNode(std::int64_t id, const std::string& relativePath) const {
    ResourceNode n = newBoxResource({{"sphere", {{"external_id", "lazy1"}}}});
    const stdfs::path path(relativePath);
    n.id = id;
    n.name = path.stem().string();
    n.ext = path.extension().string().substr(1);
    n.type = BoxResourceType::BOX_FILE;
    n.relativePath = relativePath;
    return n;
  }
  // As the internal tree records the file now on disk.
  ResourceNode recorded(std::int64_t id, const std::string& relativePath) const {
    ResourceNode n = fileNode(id, relativePath);
    const struct stat info = statOf(backing + relativePath);
    // Inode, size and time are read from the backing folder, so the file must already exist there.
    // Any write after this call makes the record stale, which the tests use on purpose.
    n.localId = static_cast<std::int64_t>(info.st_ino);
    n.localSize = info.st_size;
    n.localModifiedAtNs = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
    return n;
  }
  // Truncating rewrites the file in place, so an existing file keeps its inode. The temporary
  // stream closes at the end of the statement, so the content can be read by the next line.
  void write(const std::string& relativePath, const std::string& content) const {
    std::ofstream(backing + relativePath, std::ios::binary | std::ios::trunc) << content;
  }

  // Declared before folders, whose initialiser builds its paths from home; members are initialised
  // in declaration order.
  stdfs::path home = makeHome();
  SyncState state;
  BoxFolders folders{[this](const std::string& id) { return state.boxName(id); }, (home / "Documents").string(),
                     [this](const std::string& id) {
                       // Full is the answer unless readBox runs its callback and overwrites it.
                       BoxStorage storage = BoxStorage::full;
                       state.readBox(id, [&](const BoxState& box) { storage = box.storage; });
                       return storage;
                     },
                     (home / "cache").string()};
  std::string backing;
  std::string visible;
};

TEST_F(OnDemandLocal, TheEngineWorksInTheBackingFolderAndShowsTheVisibleOne) {
  const std::string drive = (home / "Documents" / "Tessary Drive").string();
  // The colon of "Lazy: box" becomes a dash in the visible name, and the id follows in
  // parentheses. The backing path is built from the id alone.
  EXPECT_EQ(visible, drive + "/Lazy- box (lazy1)");
  EXPECT_EQ(backing, (home / "cache" / "lazy1" / "files").string());
  EXPECT_EQ(folders.boxFolder("lazy1"), backing);
  EXPECT_EQ(folders.boxFolder("full1"), drive + "/Full (full1)");
  EXPECT_TRUE(stdfs::is_directory(visible)) << "the mount point";
  EXPECT_TRUE(stdfs::is_directory(backing));
  EXPECT_TRUE(folders.boxDirectoryExists("lazy1"));
  // Only the owner may enter the cache, mode 0700. The mask leaves special bits such as setgid out
  // of the comparison.
  EXPECT_EQ(stdfs::status(home / "cache").permissions() & stdfs::perms::all, stdfs::perms::owner_all);

  const ResourceNode node = fileNode(3, "/Docs/a.txt");
  EXPECT_EQ(folders.localEntryPath(node), backing + "/Docs/a.txt");
  EXPECT_EQ(folders.getAbsoluteEntryPath(node), visible + "/Docs/a.txt");

  // The watcher reports paths through the mount.
  EXPECT_EQ(folders.extractExternalId(visible + "/Docs/a.txt"), "lazy1");
  EXPECT_EQ(folders.toLocalPath("lazy1", visible + "/Docs/a.txt"), backing + "/Docs/a.txt");
  EXPECT_EQ(folders.toLocalPath("lazy1", visible), backing);
  // A match must end at a path component: "(lazy1)x" begins with the visible folder's text but is
  // a sibling, so its path comes back unchanged.
  EXPECT_EQ(folders.toLocalPath("lazy1", visible + "x/a.txt"), visible + "x/a.txt");
  EXPECT_EQ(folders.toLocalPath("full1", drive + "/Full (full1)/a.txt"), drive + "/Full (full1)/a.txt");

  // The id is a whole component of the cache's paths.
  BoxState dots;
  dots.name = "Dots";
  dots.storage = BoxStorage::onDemand;
  // As a path component, ".." would turn the cache folder into its parent, here the whole home.
  state.setBox("..", dots);
  EXPECT_THROW(folders.boxFolder(".."), Failure);
  EXPECT_THROW(folders.boxCacheFolder(".."), Failure);

  std::ofstream(backing + "/kept.txt") << "x";
  stdfs::create_directories(home / "cache" / "lazy1" / "content");
  folders.removeBoxDirectory("lazy1");
  EXPECT_FALSE(stdfs::exists(home / "cache" / "lazy1")) << "the fetched contents go with the files";
  EXPECT_FALSE(stdfs::exists(visible));
}

TEST_F(OnDemandLocal, WatcherPathsAreComparedWithTheBackingFolder) {
  write("/a.txt", "abc");
  const ResourceNode a = recorded(5, "/a.txt");
  state.updateBox("lazy1", [&](BoxState& box) { box.tree.edit().add(a); });

  // never.txt is neither on disk nor in the tree, which counts as agreement. The result holds the
  // paths as they were passed in, not their backing form.
  const std::vector<std::string> paths = {visible + "/a.txt", visible + "/never.txt"};
  EXPECT_EQ(agreeingPaths(state, folders, "lazy1", paths), (std::unordered_set<std::string>(paths.begin(), paths.end())));

  // The size goes from 3 to 4 bytes, so the difference shows even if both writes get the same
  // timestamp.
  write("/a.txt", "abcd");
  write("/b.txt", "new");
  EXPECT_FALSE(agreesWithInternalTree(state, folders, "lazy1", visible + "/a.txt"));
  EXPECT_FALSE(agreesWithInternalTree(state, folders, "lazy1", visible + "/b.txt"));
}

TEST_F(OnDemandLocal, WhereAFullBoxDownloadsAPlaceholderIsMade) {
  int downloads = 0;
  const DownloadContent download = [&](const std::string&, const stdfs::path& to) {
    ++downloads;
    std::ofstream(to) << "fetched";
  };
  ResourceNode report = fileNode(7, "/report.pdf");
  report.url = "https://files.test/7";
  report.size = 10000;
  report.updated_at = 1700000000;
  const ResourceNode created = createEntry(folders, report, download);
  const struct stat info = statOf(backing + "/report.pdf");
  EXPECT_EQ(readPlaceholder(backing + "/report.pdf"), PlaceholderMark::of(7, 10000, "https://files.test/7"));
  EXPECT_EQ(info.st_size, 10000);
  EXPECT_EQ(info.st_blocks, 0) << "a short mark stays in the inode";
  EXPECT_EQ(info.st_mtim.tv_sec, 1700000000);
  EXPECT_EQ(created.localId, static_cast<std::int64_t>(info.st_ino));
  EXPECT_EQ(created.localSize, 10000);

  // Same id, new url and size: the mark has to follow both while the inode stays, so that the
  // recorded localId still finds the file.
  ResourceNode newer = report;
  newer.url = "https://files.test/8";
  newer.size = 20;
  const ResourceNode replaced = replaceEntryContent(folders, created, newer, download);
  EXPECT_EQ(readPlaceholder(backing + "/report.pdf"), PlaceholderMark::of(7, 20, "https://files.test/8"));
  EXPECT_EQ(replaced.localSize, 20);
  EXPECT_EQ(replaced.localId, created.localId) << "in place";

  // No size is set, so there is nothing to fetch later and a plain empty file will do.
  ResourceNode empty = fileNode(8, "/empty.txt");
  empty.url = "https://files.test/9";
  createEntry(folders, empty, download);
  EXPECT_FALSE(readPlaceholder(backing + "/empty.txt"));
  EXPECT_EQ(downloads, 0) << "an empty file is its own content";

  // A full box is unchanged.
  folders.createBoxDirectory("full1");
  ResourceNode full = report;
  // The sphere id picks the box, so the same report now goes to full1 and is the first to raise
  // the download counter.
  full.setSphereExternalId("full1");
  createEntry(folders, full, download);
  EXPECT_FALSE(readPlaceholder(folders.boxFolder("full1") + "/report.pdf"));
  EXPECT_EQ(downloads, 1);
}

TEST_F(OnDemandLocal, APlaceholderIsNeverContent) {
  makePlaceholder(backing + "/kept.txt", PlaceholderMark::of(1, 6, "u1"), 0);
  const ResourceNode kept = recorded(1, "/kept.txt");
  // Id, size and url all match the mark, so the refusal below can't come from a difference in
  // metadata.
  ResourceNode remote = kept;
  remote.size = 6;
  remote.url = "u1";
  // Refused before any request: the default platform settings reach no platform.
  EXPECT_THROW(sameBytes(folders, RemoteResources(), kept, remote, platform::CallContext{}), PlaceholderContentError);
  EXPECT_THROW(RemoteResources().postUploadBoxResource(kept, {backing + "/kept.txt", "lazy1", "kept.txt", std::nullopt},
                                                       platform::CallContext{}),
               PlaceholderContentError);
  EXPECT_THROW(RemoteResources().createVersion(kept, {backing + "/kept.txt", "kept.txt", 1, 0}, platform::CallContext{}),
               PlaceholderContentError);

  // What the scan makes of placeholders: a recorded one is as recorded whatever its size and
  // time, an unrecorded one goes; the user's own new file is an addition.
  makePlaceholder(backing + "/kept.txt", PlaceholderMark::of(1, 60, "u1b"), 1700000000'000000000);
  makePlaceholder(backing + "/stray.txt", PlaceholderMark::of(2, 6, "u2"), 0);
  write("/mine.txt", "typed here");
  ResourceTree internal;
  // The tree still records kept.txt with 6 bytes, while its mark on disk now says 60. stray.txt is
  // not in the tree at all.
  internal.add(kept);
  // The scan also changes the disk: it removes the unrecorded placeholder, so the existence checks
  // have to come after it.
  const OperationMap operations = detectLocalOperations(folders, "lazy1", internal);
  EXPECT_FALSE(stdfs::exists(backing + "/stray.txt"));
  EXPECT_TRUE(stdfs::exists(backing + "/kept.txt"));
  ASSERT_EQ(operations.size(), 1u) << "the user's new file alone";
  EXPECT_EQ(operations.begin()->second.type, OperationType::ADD);
  EXPECT_EQ(operations.begin()->second.from->name, "mine");
  EXPECT_TRUE(isAsRecorded(folders, kept));

  // Once written (the mount fills it first), the file is the user's.
  const int fd = ::open((backing + "/kept.txt").c_str(), O_WRONLY);
  const int content = ::open((backing + "/mine.txt").c_str(), O_RDONLY);
  // kept.txt now holds the ten bytes of "typed here" against a record of 6. The leniency towards a
  // recorded placeholder no longer applies, so it counts as changed.
  fillPlaceholder(fd, content);
  ::close(content);
  ::close(fd);
  EXPECT_FALSE(isAsRecorded(folders, kept));

  // A full box's scan drops nothing.
  folders.createBoxDirectory("full1");
  // With an empty tree this mark is unrecorded, just as stray.txt was in lazy1; only the box's
  // storage differs.
  makePlaceholder(folders.boxFolder("full1") + "/marked.txt", PlaceholderMark::of(3, 1, "u3"), 0);
  detectLocalOperations(folders, "full1", ResourceTree());
  EXPECT_TRUE(stdfs::exists(folders.boxFolder("full1") + "/marked.txt"));
}

}  // namespace
}  // namespace tessary::sync
