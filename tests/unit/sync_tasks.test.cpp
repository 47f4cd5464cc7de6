// The choices tasks make from the nodes alone, and the file operations they use on a real
// temporary box folder: moves, content replacement that keeps the user's edits, and removals
// that keep what the platform never had.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "core/platform/fetch_error.hpp"
#include "core/sync/local/entry_operations.hpp"
#include "core/sync/tasks/task_builders.hpp"
#include "core/sync/tasks/task_rules.hpp"
#include "core/sync/tasks/task_execution.hpp"
#include "core/sync/tasks/task_order.hpp"
#include "core/sync/local/tracked_removal.hpp"
#include "core/sync/state/cancellation.hpp"
#include "core/sync/model/resource_node_json.hpp"

namespace tessary::sync {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The fixtures register their box under this id and fileNode stamps it on the nodes it builds, so
// both sides must keep using the one value.
constexpr const char* kBox = "unit_box";

// The name goes in without its extension and the extension without its dot. Sizes, parent, path
// and local identity stay unset, so a test sets just the fields its case depends on. Folders start
// here too, with an empty extension and the type changed afterwards.
ResourceNode fileNode(std::int64_t id, const std::string& name, const std::string& ext = "txt") {
  ResourceNode node;
  node.id = id;
  node.name = name;
  node.ext = ext;
  node.type = BoxResourceType::BOX_FILE;
  node.setSphereExternalId(kBox);
  return node;
}

// The three flags of the result are rename, move and content replacement, in that order. The rows
// start from equal nodes and change one or two fields, so a flag that comes up can only be due to
// those fields.
TEST(LocalUpdateSteps, FollowWhatDiffersBetweenTheTargetAndTheLocalCopy) {
  const ResourceNode base = [] {
    ResourceNode node = fileNode(7, "report");
    node.parent_id = 3;
    node.size = 10;
    node.cloudfile_id = 100;
    node.localSize = 10;
    node.localModifiedAtNs = 5000;
    return node;
  }();
  struct Case {
    const char* what;
    std::function<void(ResourceNode& target, ResourceNode& current)> change;
    // Decides which differences count for content. With false the platform's fields are compared:
    // size 10 to 11 gives a replacement, a local size of 99 gives none. With true the local fields
    // are: 99 against 10, or a time of 6000 against 5000, gives a replacement, while a new
    // cloudfile_id gives none.
    bool reverts;
    LocalUpdateSteps expected;
  };
  // A new parent takes a new name with it: parent 3 to 4 together with name "x" sets the move flag
  // and leaves the rename flag off. A content change is independent and is added to either.
  const Case cases[] = {
      {"nothing", [](ResourceNode&, ResourceNode&) {}, false, {}},
      {"lock only", [](ResourceNode& t, ResourceNode&) { t.is_locked = true; }, false, {}},
      {"name", [](ResourceNode& t, ResourceNode&) { t.name = "other"; }, false, {true, false, false}},
      {"extension", [](ResourceNode& t, ResourceNode&) { t.ext = "md"; }, false, {true, false, false}},
      {"parent", [](ResourceNode& t, ResourceNode&) { t.parent_id = 4; }, false, {false, true, false}},
      {"parent to the top", [](ResourceNode& t, ResourceNode&) { t.parent_id.reset(); }, false, {false, true, false}},
      {"parent and name: one move", [](ResourceNode& t, ResourceNode&) { t.parent_id = 4; t.name = "x"; }, false,
       {false, true, false}},
      {"platform content, same size", [](ResourceNode& t, ResourceNode&) { t.cloudfile_id = 101; }, false,
       {false, false, true}},
      {"platform size", [](ResourceNode& t, ResourceNode&) { t.size = 11; }, false, {false, false, true}},
      {"rename and content", [](ResourceNode& t, ResourceNode&) { t.name = "n"; t.size = 1; }, false,
       {true, false, true}},
      {"move and content", [](ResourceNode& t, ResourceNode&) { t.parent_id = 9; t.cloudfile_id = 1; }, false,
       {false, true, true}},
      // A local edit counts only when the local copy goes back to the internal state.
      {"local edit, platform update", [](ResourceNode&, ResourceNode& c) { c.localSize = 99; }, false, {}},
      {"local edit reverted", [](ResourceNode&, ResourceNode& c) { c.localSize = 99; }, true, {false, false, true}},
      {"local edit of same size reverted", [](ResourceNode&, ResourceNode& c) { c.localModifiedAtNs = 6000; }, true,
       {false, false, true}},
      {"platform change only, reverting", [](ResourceNode& t, ResourceNode&) { t.cloudfile_id = 5; }, true, {}},
  };
  for (const auto& c : cases) {
    // Both sides are copied again for each row, so a change made by one row can't leak into the
    // next.
    ResourceNode target = base;
    ResourceNode current = base;
    c.change(target, current);
    EXPECT_EQ(localUpdateSteps(target, current, c.reverts), c.expected) << c.what;
  }
  // A folder has no content to replace.
  ResourceNode folder = base;
  // The size goes from 10 to 99 below, which would ask for new content in a file. With the folder
  // type just the rename is left.
  folder.type = BoxResourceType::BOX_DIR;
  ResourceNode renamedFolder = folder;
  renamedFolder.size = 99;
  renamedFolder.name = "Folder";
  EXPECT_EQ(localUpdateSteps(renamedFolder, folder, false), (LocalUpdateSteps{true, false, false}));
}

// The lookup goes by localId and returns the id of the item found. A number that is no item's
// localId comes back unchanged, and no parent stays no parent.
TEST(ResolveParentId, ANewFolderIsFoundByItsLocalIdentity) {
  ResourceTree internal(TreeType::Internal);
  ResourceNode folder = fileNode(42, "Folder", "");
  folder.type = BoxResourceType::BOX_DIR;
  folder.localId = 9001;
  folder.relativePath = "/Folder";
  ASSERT_TRUE(internal.add(folder));
  // A platform item whose id equals another item's inode number.
  ResourceNode clash = fileNode(77, "Clash", "");
  clash.type = BoxResourceType::BOX_DIR;
  // Equal to the id of the first folder on purpose. Parent 42 must resolve to 77, the item whose
  // localId is 42; a lookup that tried ids first would pass the other rows and put the item in the
  // wrong folder.
  clash.localId = 42;
  clash.relativePath = "/Clash";
  ASSERT_TRUE(internal.add(clash));

  const struct {
    std::optional<std::int64_t> parent;
    std::optional<std::int64_t> expected;
  } cases[] = {
      {std::nullopt, std::nullopt},
      {9001, 42},     // a folder created earlier in the run, named by its inode
      {42, 77},       // the local identity is what a new item's parent is
      {12345, 12345}, // unknown either way: as it is
  };
  for (const auto& c : cases) EXPECT_EQ(resolveParentId(c.parent, internal), c.expected);
}

// Uploads count the local size and downloads the platform size. The two differ in these nodes (300
// or 250 against 200), so a row that used the wrong one would give another number.
TEST(TaskBytes, CountUploadsAndDownloadsOnly) {
  ResourceNode local = fileNode(1, "a");
  local.localSize = 300;
  local.size = 200;
  ResourceNode recorded = local;
  recorded.localSize = 250;
  ResourceNode remote = fileNode(1, "a");
  remote.size = 700;
  remote.cloudfile_id = 2;
  ResourceNode folder = fileNode(2, "F", "");
  folder.type = BoxResourceType::BOX_DIR;
  // A non-zero size shows that the 0 expected for the folder comes from its type.
  folder.localSize = 4096;

  // The first node of an operation is the new state and the second the recorded one. An update
  // with equal content transfers nothing: 300 against 250 counts 300, the same node twice counts
  // 0. Undoing a local change or removal is a download, hence 200.
  const struct {
    Operation operation;
    std::int64_t bytes;
  } cases[] = {
      {{TreeType::Local, OperationType::ADD, local, std::nullopt, {}, {}}, 300},
      {{TreeType::Local, OperationType::ADD, folder, std::nullopt, {}, {}}, 0},
      {{TreeType::Local, OperationType::UPDATE, local, recorded, {}, {}}, 300},
      {{TreeType::Local, OperationType::UPDATE, local, local, {}, {}}, 0},
      {{TreeType::Local, OperationType::REMOVE, std::nullopt, recorded, {}, {}}, 0},
      {{TreeType::Local, OperationType::REVERT_UPDATE, local, recorded, {}, {}}, 200},
      {{TreeType::Local, OperationType::REVERT_REMOVE, std::nullopt, recorded, {}, {}}, 200},
      {{TreeType::Remote, OperationType::ADD, remote, std::nullopt, {}, {}}, 700},
      {{TreeType::Remote, OperationType::UPDATE, remote, recorded, {}, {}}, 700},
      {{TreeType::Remote, OperationType::UPDATE, recorded, recorded, {}, {}}, 0},
      {{TreeType::Remote, OperationType::REMOVE, std::nullopt, recorded, {}, {}}, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(taskBytes(c.operation), c.bytes) << toJson(c.operation);
}

// Gives each test its own box folder on the real disk, so that inodes, modification times and
// links behave as they do in use. The usual course is to write files, record them, change the
// disk, then run an operation against the older record.
class BoxFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the generated suffix over the X characters, so this has to be a writable
    // array and not a pointer to the literal.
    char pattern[] = "/tmp/tessary-unit-tasks-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    documents_ = pattern;
    BoxState box;
    box.name = "Unit";
    // BoxFolders is given box names through the callback below, so the state must know the box
    // before its directory is created.
    state_.setBox(kBox, box);
    folders_.emplace([this](const std::string& id) { return state_.boxName(id); }, documents_.string());
    folders_->createDriveDirectory();
    folders_->createBoxDirectory(kBox);
  }
  void TearDown() override { fs::remove_all(documents_); }

  // The relative path starts with a slash and is joined as text. The path operator / would take it
  // as absolute and drop the box folder in front of it.
  fs::path path(const std::string& relativePath) const { return folders_->boxFolder(kBox) + relativePath; }
  // An existing file is truncated in place and keeps its inode, so an edit made with this differs
  // from the record by size or time and not by identity. Missing parent folders are created.
  void write(const std::string& relativePath, const std::string& content) {
    fs::create_directories(path(relativePath).parent_path());
    std::ofstream(path(relativePath), std::ios::binary | std::ios::trunc) << content;
  }
  // A missing file reads as an empty string, just like an empty file; paths() tells the two apart.
  std::string read(const std::string& relativePath) const {
    std::ifstream in(path(relativePath), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // Links are listed but not followed, which is the iterator's default. Cutting off the base
  // leaves the form relativePath has, such as "/Gone/mine.txt", and the set makes comparisons
  // independent of directory order.
  std::set<std::string> paths() const {
    std::set<std::string> found;
    const std::string base = folders_->boxFolder(kBox);
    for (const auto& entry : fs::recursive_directory_iterator(base)) found.insert(entry.path().string().substr(base.size()));
    return found;
  }
  // The node of an item on disk as the internal tree records it.
  ResourceNode recordedFile(std::int64_t id, const std::string& relativePath) const {
    // "/A/item.txt" gives name "item" and extension "txt", as substr(1) drops the dot. The path
    // must have an extension: substr(1) on an empty string throws.
    ResourceNode node = fileNode(id, fs::path(relativePath).stem().string(), fs::path(relativePath).extension().string().substr(1));
    node.relativePath = relativePath;
    struct stat info {};
    // lstat describes a link itself and not its target. When nothing is at the path the local
    // fields stay unset, which gives the record of an item that is not on disk.
    if (::lstat(path(relativePath).c_str(), &info) == 0) {
      node.localId = static_cast<std::int64_t>(info.st_ino);
      node.localSize = info.st_size;
      // Seconds and nanoseconds become one number, so two changes within a second can differ: 2 s
      // and 5 ns is 2000000005.
      node.localModifiedAtNs = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000LL + info.st_mtim.tv_nsec;
    }
    return node;
  }
  // Unlike recordedFile this does not look at the disk, so the folder has no local identity, size
  // or time.
  ResourceNode recordedFolder(std::int64_t id, const std::string& relativePath, std::vector<ResourceNode> children) const {
    ResourceNode node = fileNode(id, fs::path(relativePath).filename().string(), "");
    node.type = BoxResourceType::BOX_DIR;
    node.relativePath = relativePath;
    node.children = std::move(children);
    return node;
  }
  // Moves the time alone; content and size stay. Three seconds are enough to show even where the
  // file system stores coarse times.
  static void touchLater(const fs::path& file) {
    fs::last_write_time(file, fs::last_write_time(file) + std::chrono::seconds(3));
  }

  SyncState state_;
  fs::path documents_;
  // Optional because it needs the temporary folder's name, known only in SetUp. Its callback reads
  // state_, which is declared earlier and therefore outlives it.
  std::optional<BoxFolders> folders_;
};

TEST_F(BoxFolder, ARemovalKeepsEverythingThePlatformNeverHad) {
  write("/Gone/same.txt", "same");
  write("/Gone/resized.txt", "before");
  write("/Gone/retimed.txt", "equal");
  write("/Gone/Deep/deep.txt", "deep");
  write("/Gone/Linked/real.txt", "real");
  // The record is taken here, before the edits. vanished.txt is never written and link.txt does
  // not exist yet, so their nodes carry no local identity.
  const ResourceNode gone = recordedFolder(
      1, "/Gone",
      {recordedFile(2, "/Gone/same.txt"), recordedFile(3, "/Gone/resized.txt"), recordedFile(4, "/Gone/retimed.txt"),
       recordedFolder(5, "/Gone/Deep", {recordedFile(6, "/Gone/Deep/deep.txt")}), recordedFile(7, "/Gone/vanished.txt"),
       recordedFile(8, "/Gone/link.txt")});
  // After the record: a new file, an edit that changes the size, one that keeps it, and a link
  // where a recorded file was.
  write("/Gone/mine.txt", "never sent");
  // 6 bytes become 14, so the size alone gives this edit away; for retimed.txt below only the time
  // does.
  write("/Gone/resized.txt", "after the edit");
  touchLater(path("/Gone/retimed.txt"));
  fs::create_symlink(path("/Gone/Linked/real.txt"), path("/Gone/link.txt"));

  const TrackedRemoval removal = removeTrackedEntry(*folders_, gone);
  // ElementsAre checks the order too: the children as recorded, then the folder itself, kept
  // because it is not empty. vanished.txt is not reported, since an item already gone leaves
  // nothing to keep.
  EXPECT_THAT(removal.kept, ::testing::ElementsAre("/Gone/resized.txt", "/Gone/retimed.txt", "/Gone/link.txt", "/Gone"));
  EXPECT_FALSE(removal.removedAll());
  // mine.txt and Linked stay on disk without being in the kept list, because the removal goes by
  // the record and they are not in it. Deep held nothing but its recorded file, so it is gone.
  EXPECT_EQ(paths(), (std::set<std::string>{"/Gone", "/Gone/mine.txt", "/Gone/resized.txt", "/Gone/retimed.txt",
                                            "/Gone/link.txt", "/Gone/Linked", "/Gone/Linked/real.txt"}));
  EXPECT_EQ(read("/Gone/resized.txt"), "after the edit");
}

TEST_F(BoxFolder, ARemovalOfRecordedItemsOnlyRemovesThemAll) {
  write("/All/a.txt", "a");
  write("/All/Sub/b.txt", "b");
  fs::create_directory(path("/All/Empty"));
  write("/top.txt", "top");
  const ResourceNode all = recordedFolder(
      1, "/All", {recordedFile(2, "/All/a.txt"), recordedFolder(3, "/All/Sub", {recordedFile(4, "/All/Sub/b.txt")}),
                  recordedFolder(5, "/All/Empty", {})});
  // A folder can go only once it is empty, so this result needs the children, the empty folder
  // included, to be removed before their parent.
  EXPECT_TRUE(removeTrackedEntry(*folders_, all).removedAll());
  EXPECT_TRUE(removeTrackedEntry(*folders_, recordedFile(6, "/top.txt")).removedAll());
  EXPECT_TRUE(paths().empty());
  // Already gone: nothing to do, no failure.
  EXPECT_TRUE(removeTrackedEntry(*folders_, recordedFile(6, "/top.txt")).removedAll());
  // A platform name that could leave the box is refused before anything is touched.
  ResourceNode escape = recordedFile(9, "/x.txt");
  // Only the path is changed and the name stays ordinary, so it is the path that gets refused.
  escape.relativePath = "/../outside.txt";
  EXPECT_THROW(removeTrackedEntry(*folders_, escape), FileSystemError);
}

TEST_F(BoxFolder, AMoveKeepsTheIdentityAndNeverReplacesAnItem) {
  write("/A/item.txt", "moving");
  write("/B/taken.txt", "already here");
  const ResourceNode before = recordedFile(1, "/A/item.txt");
  // No local identity is set here, so the values checked on the result have to come from
  // moveEntry.
  ResourceNode after = fileNode(1, "renamed");
  after.relativePath = "/B/renamed.txt";
  const ResourceNode moved = moveEntry(*folders_, before, after);
  EXPECT_EQ(moved.relativePath, "/B/renamed.txt");
  // A rename keeps the inode, while a copy followed by a delete would give a new one and break
  // lookups by localId.
  EXPECT_EQ(moved.localId, before.localId);
  EXPECT_EQ(moved.localModifiedAtNs, before.localModifiedAtNs);
  EXPECT_EQ(read("/B/renamed.txt"), "moving");

  ResourceNode onto = fileNode(1, "taken");
  onto.relativePath = "/B/taken.txt";
  // A plain POSIX rename would silently replace taken.txt, so an occupied target has to be
  // refused. Both files are read afterwards to show that neither was touched.
  EXPECT_THROW(moveEntry(*folders_, moved, onto), FileSystemError);
  EXPECT_EQ(read("/B/taken.txt"), "already here");
  EXPECT_EQ(read("/B/renamed.txt"), "moving");

  ResourceNode unsafe = fileNode(1, "..", "");
  // This path leads back to the box folder itself.
  unsafe.relativePath = "/B/..";
  EXPECT_THROW(moveEntry(*folders_, moved, unsafe), FileSystemError);
  ResourceNode other = fileNode(2, "renamed");
  other.relativePath = "/A/renamed.txt";
  // The target path is free and well formed; what differs is the id, 2 against 1. A move is for
  // one item, so two different ones are refused.
  EXPECT_THROW(moveEntry(*folders_, moved, other), Failure);
  // "/A" stays although it is now empty: a move does not clean up the folder it leaves.
  EXPECT_EQ(paths(), (std::set<std::string>{"/A", "/B", "/B/renamed.txt", "/B/taken.txt"}));
}

TEST_F(BoxFolder, NewContentReplacesTheFileOnlyWhenTheUserDidNotChangeIt) {
  write("/doc.txt", "old");
  // New files don't get an execute bit by default, so finding it afterwards shows that the mode
  // was carried over from the old file.
  fs::permissions(path("/doc.txt"), fs::perms::owner_read | fs::perms::owner_write | fs::perms::owner_exec);
  const ResourceNode recorded = recordedFile(1, "/doc.txt");
  ResourceNode fresh = fileNode(1, "doc");
  fresh.url = "https://localhost:8443/files/5";
  fresh.size = 11;
  // Takes the place of the network: it ignores the address and writes 11 bytes, the size in fresh,
  // to the path replaceEntryContent hands it.
  const DownloadContent download = [](const std::string&, const fs::path& destination) {
    std::ofstream(destination, std::ios::binary) << "new content";
  };

  const ResourceNode replaced = replaceEntryContent(*folders_, recorded, fresh, download);
  EXPECT_EQ(read("/doc.txt"), "new content");
  EXPECT_EQ(replaced.relativePath, "/doc.txt");
  EXPECT_EQ(replaced.localSize, 11);
  // The returned identity is compared with a new look at the disk and not with the old record, as
  // the replacement may have another inode. A wrong value here would make the downloaded file look
  // like a user's edit next time.
  const ResourceNode onDisk = recordedFile(1, "/doc.txt");
  EXPECT_EQ(replaced.localId, onDisk.localId);
  EXPECT_EQ(replaced.localModifiedAtNs, onDisk.localModifiedAtNs);
  EXPECT_EQ(fs::status(path("/doc.txt")).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::owner_exec);

  // The user's edit since the record wins; the download leaves nothing behind.
  const ResourceNode stale = replaced;
  // 10 bytes against the recorded 11, so the edit shows by its size even if both writes get the
  // same time.
  write("/doc.txt", "the user's");
  try {
    // Caught by hand and not with EXPECT_THROW, so that the error's data can be read: it names the
    // function that refused.
    replaceEntryContent(*folders_, stale, fresh, download);
    ADD_FAILURE() << "replaced";
  } catch (const FileSystemError& error) {
    EXPECT_EQ(error.data()["callee"], "replaceEntryContent");
  }
  EXPECT_EQ(read("/doc.txt"), "the user's");
  EXPECT_EQ(paths(), std::set<std::string>{"/doc.txt"});

  // A failed download changes nothing either.
  const ResourceNode current = recordedFile(1, "/doc.txt");
  // Writes a part and then throws, like a connection that drops. The record in use was taken after
  // the user's edit, so the edit is no reason to refuse and only the download stops the
  // replacement.
  const DownloadContent broken = [](const std::string&, const fs::path& destination) {
    std::ofstream(destination, std::ios::binary) << "half";
    throw platform::FetchError("Failed to fetch");
  };
  EXPECT_THROW(replaceEntryContent(*folders_, current, fresh, broken), platform::FetchError);
  EXPECT_EQ(read("/doc.txt"), "the user's");
  EXPECT_EQ(paths(), std::set<std::string>{"/doc.txt"});

  // Content that cannot be fetched never stands in as an empty file.
  ResourceNode withoutUrl = fresh;
  // The download passed below works, so the failure can only come from the absent url.
  withoutUrl.url.reset();
  EXPECT_THROW(replaceEntryContent(*folders_, current, withoutUrl, download), Failure);
  EXPECT_EQ(read("/doc.txt"), "the user's");
}

// Which tasks of a list may overlap: the places each one touches decide, and a change of place
// (rename, move, removal) or a restored folder keeps everything around it in order.
TEST(TaskOrder, OnlyIndependentItemsOverlap) {
  const auto at = [](std::int64_t id, std::optional<std::int64_t> parent, const std::string& path, bool folder) {
    ResourceNode node = fileNode(id, path.substr(path.rfind('/') + 1), folder ? "" : "txt");
    node.type = folder ? BoxResourceType::BOX_DIR : BoxResourceType::BOX_FILE;
    node.parent_id = parent;
    node.relativePath = path;
    return node;
  };
  const auto add = [](TreeType source, ResourceNode node) {
    return Operation{source, OperationType::ADD, std::move(node), std::nullopt, std::nullopt, std::nullopt};
  };
  // The first node is the state to reach and the second the recorded one, whatever the words
  // suggest. An update gives both, a removal only the second, an undone addition only the first.
  const auto change = [](OperationType type, std::optional<ResourceNode> from, std::optional<ResourceNode> to) {
    return Operation{TreeType::Remote, type, std::move(from), std::move(to), std::nullopt, std::nullopt};
  };
  const ResourceNode folderA = at(1, std::nullopt, "/A", true);
  const ResourceNode fileA1 = at(11, 1, "/A/one.txt", false);
  const ResourceNode fileA2 = at(12, 1, "/A/two.txt", false);
  const ResourceNode folderB = at(2, std::nullopt, "/B", true);
  const ResourceNode fileB1 = at(21, 2, "/B/one.txt", false);
  const ResourceNode top = at(30, std::nullopt, "/top.txt", false);
  // The new path makes this a change of place, while editedB1 below differs in size alone and
  // stays where it is.
  ResourceNode renamedA1 = fileA1;
  renamedA1.name = "uno";
  renamedA1.relativePath = "/A/uno.txt";
  ResourceNode editedB1 = fileB1;
  editedB1.size = 99;
  // Same folder written in another case and normalisation on the other side: still one place.
  ResourceNode localUnderA = at(4001, 4000, "/a/new.txt", false);

  struct Case {
    const char* what;
    std::vector<Operation> operations;
    // Entry i lists the indexes of the operations that must end before operation i starts; an
    // empty entry can start at once.
    std::vector<std::vector<std::size_t>> expected;
  };
  // In the last row the barrier at 3 waits for 1, the barrier before it, and for 2, which came
  // since. Operation 4 then lists just 3, as the rest is implied; 7 repeats the item of 6 and
  // lists 5 and 6. In the spelling row the parent ids don't match (4000 against 1), so only the
  // path can link the file to its folder.
  const Case cases[] = {
      {"folders before their contents, other folders apart",
       {add(TreeType::Remote, folderA), add(TreeType::Remote, fileA1), add(TreeType::Remote, folderB),
        add(TreeType::Remote, fileA2), add(TreeType::Remote, fileB1), add(TreeType::Remote, top)},
       {{}, {0}, {}, {0}, {2}, {}}},
      {"a folder known by another spelling of its path",
       {add(TreeType::Remote, folderA), add(TreeType::Local, localUnderA)},
       {{}, {0}}},
      {"new content of a file in place overlaps; a rename waits for all and all wait for it",
       {add(TreeType::Remote, folderA), change(OperationType::UPDATE, editedB1, fileB1),
        change(OperationType::UPDATE, renamedA1, fileA1), add(TreeType::Remote, top), add(TreeType::Remote, fileA2)},
       {{}, {}, {0, 1}, {2}, {2}}},
      {"a removal and a restored folder are barriers; the same item stays in order",
       {add(TreeType::Remote, top), change(OperationType::REMOVE, std::nullopt, fileB1), add(TreeType::Remote, fileA1),
        change(OperationType::REVERT_ADD, top, std::nullopt), add(TreeType::Remote, top),
        change(OperationType::REVERT_REMOVE, std::nullopt, folderA), add(TreeType::Remote, top),
        add(TreeType::Remote, top)},
       {{}, {0}, {1}, {1, 2}, {3}, {3, 4}, {5}, {5, 6}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(orderOf(c.operations).prerequisites, c.expected);
  }
}

// The tasks over a box of the state, with nothing on disk or on the network.
struct TaskParts {
  // The body runs after the members below are built, so the box enters the state when the tasks
  // already exist. A listener that a test sets later does not see this write.
  explicit TaskParts(const std::vector<ResourceNode>& recorded = {}) {
    BoxState box;
    box.name = "Unit";
    for (const auto& node : recorded) box.tree.edit().add(node);
    state.setBox(kBox, box);
  }
  // Members are initialised in the order written here and later ones are built from earlier ones,
  // so state has to stay first and tasks last.
  SyncState state;
  KeptState kept{state};
  BoxFolders folders{[this](const std::string& id) { return state.boxName(id); }, "/tmp/"};
  RemoteResources resources;
  RemoteTree remote{stopCheckOf(state), resources};
  const Tasks tasks{kept, folders, resources, remote};
};

TEST(BuildTask, OperationsWithoutATaskAreRefused) {
  TaskParts parts;
  const Tasks& tasks = parts.tasks;
  const platform::CallContext context;
  const ResourceNode node = fileNode(5, "a");

  // An addition needs the new node, a removal the recorded one and an update both; otherwise the
  // operation is refused. Undoing turns the direction round: a local REVERT_UPDATE gives
  // update_from_remote, and a remote REVERT_ADD gives the same remove_from_local as a local
  // removal.
  const struct {
    TreeType source;
    OperationType type;
    bool from, to;
    std::string id;  // empty: refused
  } cases[] = {
      {TreeType::Local, OperationType::ADD, true, false, "5_create_from_local"},
      {TreeType::Local, OperationType::ADD, false, true, ""},
      {TreeType::Local, OperationType::UPDATE, true, true, "5_update_from_local"},
      {TreeType::Local, OperationType::REMOVE, false, true, "5_remove_from_local"},
      {TreeType::Local, OperationType::REMOVE, true, false, ""},
      {TreeType::Local, OperationType::REVERT_UPDATE, true, true, "5_update_from_remote"},
      {TreeType::Local, OperationType::REVERT_REMOVE, false, true, "5_create_from_remote"},
      {TreeType::Local, OperationType::REVERT_ADD, true, false, "5_remove_local"},
      {TreeType::Remote, OperationType::ADD, true, false, "5_create_from_remote"},
      {TreeType::Remote, OperationType::UPDATE, true, true, "5_update_from_remote"},
      {TreeType::Remote, OperationType::REMOVE, false, true, "5_remove_local"},
      {TreeType::Remote, OperationType::REVERT_ADD, true, false, "5_remove_from_local"},
      {TreeType::Remote, OperationType::REVERT_UPDATE, true, true, ""},
      {TreeType::Remote, OperationType::REVERT_REMOVE, false, true, ""},
      {TreeType::Internal, OperationType::ADD, true, false, ""},
  };
  for (const auto& c : cases) {
    Operation operation;
    operation.source = c.source;
    operation.type = c.type;
    if (c.from) operation.from = node;
    if (c.to) operation.to = node;
    if (c.id.empty()) {
      try {
        tasks.buildTask(operation, kBox, context);
        ADD_FAILURE() << toJson(operation);
      } catch (const Failure& failure) {
        EXPECT_EQ(failure.name(), "Error");
        EXPECT_EQ(failure.message(), "Unknown operation");
      }
    } else {
      EXPECT_EQ(tasks.buildTask(operation, kBox, context).id, c.id) << toJson(operation);
    }
  }
  // An empty list is no execution at all; an empty map runs nothing.
  EXPECT_FALSE(tasks.executeSequentially({}, kBox, context).has_value());
  EXPECT_THAT(tasks.executeStandardTasks({}, kBox, context), ::testing::IsEmpty());
}


// What the store writes, or a pass reads, between two steps of one task's recording would be a
// tree without either item (the file replaced by another, gone from the record): the next pass
// would take it for a removal. Every change of the state is looked at here.
TEST(TaskRecord, AReplacedItemIsRecordedInOneWrite) {
  ResourceNode before = fileNode(5, "report", "txt");
  before.relativePath = "/report.txt";
  TaskParts parts({before});
  SyncState& state = parts.state;

  // The replacement has another id, 6 instead of 5, so recording it means taking one node out and
  // putting another in.
  ResourceNode after = fileNode(6, "report", "md");
  after.relativePath = "/report.md";
  std::vector<std::string> seen;
  state.setChangeListener([&] {
    state.readBox(kBox, [&](const BoxState& now) {
      // One entry for each change of the state. Removing and adding in two writes would give "-/-"
      // and then "-/new", and the list would no longer match.
      seen.push_back(std::string(now.tree->find(5) ? "old" : "-") + "/" + (now.tree->find(6) ? "new" : "-"));
    });
  });
  const platform::CallContext context;
  // onSuccess is called directly, without running the task, so just the recording is exercised.
  parts.tasks.buildReplaceRemoteTask(after, before, context).onSuccess(after);
  EXPECT_EQ(seen, std::vector<std::string>{"-/new"});
}

}  // namespace
}  // namespace tessary::sync
