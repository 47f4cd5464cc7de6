#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "core/sync/local/box_folders.hpp"
#include "core/sync/local/local_scan.hpp"
#include "core/sync/local/local_tree.hpp"
#include "core/sync/pass/side_detection.hpp"
#include "core/sync/reconcile/operation_detection.hpp"
#include "core/sync/state/sync_state.hpp"
#include "support/sync_nodes.hpp"

// The detection that compares each side as it is read must find exactly what the trees it
// replaces find (processOperations over buildLocalTree or a listing's Remote tree): the same
// operations, nodes, paths and order, also for the lists a tree leaves items out of (parents
// missing, later or not folders, folders inside themselves, ids met twice, reused inodes).
namespace tessary::sync {
namespace {

namespace stdfs = std::filesystem;
using test_support::file;
using test_support::folder;

struct Counts {
  std::size_t adds = 0, updates = 0, removes = 0;
  void count(const OperationMap& operations) {
    for (const auto& [key, operation] : operations) {
      adds += operation.type == OperationType::ADD;
      updates += operation.type == OperationType::UPDATE;
      removes += operation.type == OperationType::REMOVE;
    }
  }
};

// A random internal tree: folders and files at random depths, each with a local copy
// (identity id + 1000; birth time unknown for some).
ResourceTree randomInternal(std::mt19937& random, std::vector<std::int64_t>& folderIds) {
  ResourceTree tree;
  folderIds.clear();
  const int count = 5 + static_cast<int>(random() % 30);
  for (std::int64_t id = 1; id <= count; ++id) {
    std::optional<std::int64_t> parent;
    if (!folderIds.empty() && random() % 4 != 0) parent = folderIds[random() % folderIds.size()];
    const bool isFolder = random() % 3 == 0;
    ResourceNode node = isFolder ? folder(id, parent, "d" + std::to_string(id)) : file(id, parent, "f" + std::to_string(id));
    node.localCreatedAtNs = random() % 5 == 0 ? 0 : id * 10;
    node.is_locked = random() % 7 == 0;
    if (tree.add(node) && isFolder) folderIds.push_back(id);
  }
  return tree;
}

TEST(SideDetection, LocalSideFindsWhatTheLocalTreeFinds) {
  Counts seen;
  std::size_t leftOut = 0;
  for (unsigned seed = 1; seed <= 400; ++seed) {
    std::mt19937 random(seed);
    std::vector<std::int64_t> folderIds;
    const ResourceTree internal = randomInternal(random, folderIds);

    // The folder as a scan might find it: known items kept, renamed, edited, moved, gone or
    // replaced by another file on the same inode; new items, some on an inode number equal to
    // a platform id; parents named before or after their contents, or not at all.
    std::vector<LocalEntry> entries;
    std::vector<std::int64_t> diskFolders;
    internal.walk([&](const ResourceNode& node) {
      if (random() % 8 == 0) return true;  // gone
      LocalEntry entry;
      entry.id = node.localId;
      entry.isDir = node.isDir();
      entry.isFile = !entry.isDir;
      entry.name = random() % 6 == 0 ? node.name + "-renamed" : node.name;
      if (entry.isFile) entry.ext = node.ext;
      entry.size = random() % 6 == 0 ? 9 : node.localSize;
      entry.modifiedAtNs = node.localModifiedAtNs;
      entry.createdAtNs = random() % 10 == 0 ? node.localCreatedAtNs + 1 : node.localCreatedAtNs;
      if (node.parent_id) entry.parentId = internal.find(*node.parent_id)->localId;
      if (random() % 8 == 0)
        entry.parentId = diskFolders.empty() || random() % 3 == 0 ? std::nullopt
                                                                   : std::optional(diskFolders[random() % diskFolders.size()]);
      if (entry.isDir) diskFolders.push_back(entry.id);
      entries.push_back(entry);
      return true;
    });
    const int added = static_cast<int>(random() % 8);
    for (int k = 0; k < added; ++k) {
      LocalEntry entry;
      entry.id = random() % 4 == 0 ? 1 + static_cast<std::int64_t>(random() % 10) : 5000 + k;
      entry.isDir = random() % 3 == 0;
      entry.isFile = !entry.isDir;
      entry.name = "new" + std::to_string(k);
      if (entry.isFile) entry.ext = "md";
      entry.size = 3;
      if (!diskFolders.empty() && random() % 3 != 0) entry.parentId = diskFolders[random() % diskFolders.size()];
      else if (random() % 5 == 0) entry.parentId = 7777;  // a folder no entry is
      if (entry.isDir) diskFolders.push_back(entry.id);
      entries.insert(entries.begin() + static_cast<std::ptrdiff_t>(random() % (entries.size() + 1)), entry);
    }
    if (entries.size() > 1 && random() % 3 == 0) std::swap(entries[random() % entries.size()], entries[random() % entries.size()]);
    for (auto& entry : entries) {
      // Times from the disk, so that new items do not take the defaults' "now".
      entry.createdAt = 1'600'000'000;
      entry.updatedAt = 1'600'000'100;
    }

    const ResourceTree local = buildLocalTree("box", entries, internal);
    const OperationMap expected = processOperations(local, internal);
    const OperationMap detected = detectLocalOperations("box", entries, internal);
    ASSERT_EQ(detected, expected) << "seed " << seed;
    seen.count(expected);
    leftOut += entries.size() - local.size();
  }
  // The cases the comparison is about did occur.
  EXPECT_GT(seen.adds, 100u);
  EXPECT_GT(seen.updates, 100u);
  EXPECT_GT(seen.removes, 100u);
  EXPECT_GT(leftOut, 20u);
}

TEST(SideDetection, RemoteSideFindsWhatTheListingsTreeFinds) {
  Counts seen;
  for (unsigned seed = 1; seed <= 400; ++seed) {
    std::mt19937 random(seed);
    std::vector<std::int64_t> folderIds;
    const ResourceTree internal = randomInternal(random, folderIds);

    // A listing: the internal items, some changed, some missing, some listed twice or under a
    // parent not listed (yet), not a folder, or unknown; new items among them.
    std::vector<ResourceNode> listing;
    std::vector<std::int64_t> listedFolders;
    internal.walk([&](const ResourceNode& known) {
      if (random() % 8 == 0) return true;
      ResourceNode node = known;
      node.relativePath.clear();
      switch (random() % 8) {
        case 0: node.name += "-renamed"; break;
        case 1: node.size = 9; break;
        case 2: node.cloudfile_id = "cf-new"; break;
        case 3: node.is_deleted = true; break;
        case 4:
          if (!listedFolders.empty()) node.parent_id = listedFolders[random() % listedFolders.size()];
          break;
        case 5: node.parent_id = random() % 2 == 0 ? std::optional<std::int64_t>() : std::optional<std::int64_t>(1); break;
        default: break;
      }
      if (node.isDir()) listedFolders.push_back(node.id);
      listing.push_back(node);
      if (random() % 15 == 0) listing.push_back(node);
      return true;
    });
    const int added = static_cast<int>(random() % 6);
    for (int k = 0; k < added; ++k) {
      ResourceNode node = random() % 3 == 0 ? folder(900 + k, std::nullopt, "n" + std::to_string(k))
                                            : file(900 + k, std::nullopt, "n" + std::to_string(k));
      if (!listedFolders.empty() && random() % 2 == 0) node.parent_id = listedFolders[random() % listedFolders.size()];
      else if (random() % 4 == 0) node.parent_id = 8888;
      listing.insert(listing.begin() + static_cast<std::ptrdiff_t>(random() % (listing.size() + 1)), node);
    }

    ResourceTree remote(TreeType::Remote);
    SideDetection detection(TreeType::Remote, internal);
    for (const auto& node : listing) {
      ResourceNode copy = node;
      EXPECT_EQ(detection.appendListed(std::move(copy)), remote.appendListed(ResourceNode(node))) << "seed " << seed;
    }
    const OperationMap expected = processOperations(remote, internal);
    ASSERT_EQ(std::move(detection).finish(), expected) << "seed " << seed;
    seen.count(expected);
  }
  EXPECT_GT(seen.adds, 100u);
  EXPECT_GT(seen.updates, 100u);
  EXPECT_GT(seen.removes, 100u);
}

TEST(SideDetection, ScannedFolderFindsWhatItsLocalTreeFinds) {
  std::string pattern = (stdfs::temp_directory_path() / "side-detection-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const stdfs::path home = pattern;
  SyncState state;
  BoxState box;
  box.name = "Box";
  state.setBox("box", box);
  BoxFolders folders{[&state](const std::string& id) { return state.boxName(id); }, (home / "Documents").string()};
  stdfs::create_directories(home / "Documents");
  folders.createDriveDirectory();
  folders.createBoxDirectory("box");
  const stdfs::path root = folders.boxFolder("box");
  const auto write = [&](const std::string& relative, const std::string& content) {
    stdfs::create_directories((root / relative).parent_path());
    std::ofstream(root / relative, std::ios::binary) << content;
  };
  // Folders and files with and without extensions, after one another, so that an entry read
  // after another keeps nothing of it.
  write("a/notes.txt", "one");
  write("a/README", "two");
  write("a/b/deep.tar.gz", "three");
  write("top", "four");
  stdfs::create_directories(root / "empty.d");

  // The internal tree knows some of them (by identity), one under another name, and one item
  // that is gone.
  ResourceTree internal;
  std::int64_t nextId = 1;
  for (const auto& entry : buildEntries(root.string())) {
    if (entry.name == "top") continue;
    ResourceNode node = entry.isDir ? folder(nextId, std::nullopt, entry.name)
                                    : file(nextId, std::nullopt, entry.name == "notes" ? "old" : entry.name,
                                           entry.ext.value_or(""));
    if (entry.parentId) node.parent_id = internal.findByLocalId(*entry.parentId)->id;
    node.localId = entry.id;
    node.localSize = entry.size;
    node.localModifiedAtNs = entry.modifiedAtNs;
    node.localCreatedAtNs = entry.createdAtNs;
    internal.add(node);
    ++nextId;
  }
  ResourceNode gone = file(99, std::nullopt, "gone");
  gone.localId = 4242;
  internal.add(gone);

  const OperationMap expected = processOperations(buildLocalTree(folders, "box", internal), internal);
  const OperationMap detected = detectLocalOperations(folders, "box", internal);
  EXPECT_EQ(detected, expected);
  Counts seen;
  seen.count(expected);
  EXPECT_EQ(seen.adds, 1u);     // top
  EXPECT_EQ(seen.updates, 1u);  // notes, once old
  EXPECT_EQ(seen.removes, 1u);  // gone
  stdfs::remove_all(home);
}

}  // namespace
}  // namespace tessary::sync
