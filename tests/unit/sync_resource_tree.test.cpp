/*
 * Exercises ResourceTree by building it from flat lists or nested arrays, changing it through add,
 * update and remove, and reading it back by id, by local identity or in walk order. Many tests
 * start from the five nodes of sample(), so their expected ids and paths depend on it. A node's
 * path derives from its parent's, so a change to a folder has to reach everything below it, and
 * both lookups must follow each change. The closing test compares step-by-step updates with trees
 * rebuilt from scratch.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>

#include "core/failure.hpp"
#include "core/sync/model/resource_tree.hpp"
#include "support/tree_items.hpp"

namespace tessary::sync {
namespace {

using Type = BoxResourceType;

// Unless given, localId becomes id + 1000, so a lookup that confuses the two identities fails.
// Passing 0 selects that default; a node without a local copy therefore needs localId cleared
// after the call.
ResourceNode node(std::int64_t id, std::optional<std::int64_t> parent, std::string name, std::string ext = "",
                  Type type = Type::BOX_FILE, std::int64_t localId = 0) {
  ResourceNode n;
  n.id = id;
  n.parent_id = parent;
  n.name = std::move(name);
  n.ext = std::move(ext);
  n.type = type;
  n.localId = localId ? localId : id + 1000;
  return n;
}
ResourceNode folder(std::int64_t id, std::optional<std::int64_t> parent, std::string name, std::int64_t localId = 0) {
  return node(id, parent, std::move(name), "", Type::BOX_DIR, localId);
}

// id -> relativePath of every node in the tree.
std::map<std::int64_t, std::string> paths(const ResourceTree& tree) {
  // Keyed by id, the result compares equal whatever the order of the nodes; preOrder covers the
  // order.
  std::map<std::int64_t, std::string> result;
  tree.walk([&](const ResourceNode& n) {
    result[n.id] = n.relativePath;
    return true;
  });
  return result;
}

// A folder's id comes before those of its contents, and siblings keep their stored order, so one
// flat list checks nesting and order together.
std::vector<std::int64_t> preOrder(const ResourceTree& tree) {
  std::vector<std::int64_t> ids;
  tree.walk([&](const ResourceNode& n) {
    ids.push_back(n.id);
    return true;
  });
  return ids;
}

// /Reports (1) { budget.xlsx (2), Archive (3) { old.pdf (4) } }, /notes.txt (5)
ResourceTree sample() {
  // The local identities are 1001 to 1005, which later tests use in findByLocalId.
  return ResourceTree::fromList({folder(1, std::nullopt, "Reports"), node(2, 1, "budget", "xlsx"),
                                 folder(3, 1, "Archive"), node(4, 3, "old", "pdf"),
                                 node(5, std::nullopt, "notes", "txt")});
}

TEST(ResourceTreeFromList, ComputesRelativePathsAndKeepsListOrder) {
  const auto tree = sample();
  EXPECT_EQ(paths(tree), (std::map<std::int64_t, std::string>{{1, "/Reports"},
                                                              {2, "/Reports/budget.xlsx"},
                                                              {3, "/Reports/Archive"},
                                                              {4, "/Reports/Archive/old.pdf"},
                                                              {5, "/notes.txt"}}));
  EXPECT_EQ(preOrder(tree), (std::vector<std::int64_t>{1, 2, 3, 4, 5}));
  // Only the top-level nodes, 1 and 5, are elements of the array; 2 and 3 sit in the children of
  // 1, and 4 in those of 3.
  EXPECT_EQ(tree.toArray().size(), 2u);
  EXPECT_EQ(tree.toArray()[0].children.size(), 2u);
}

TEST(ResourceTreeFromList, LeavesOutItemsWithoutAFolderToHoldThem) {
  struct Case {
    const char* what;
    std::vector<ResourceNode> list;
    std::vector<std::int64_t> kept;
    std::vector<std::int64_t> left_out;
  };
  // An item falls out together with whatever hangs below it: 99 is not listed, so folder 1 has no
  // place and neither has 2 inside it. With a repeated id the first item stays, so 1 shows up both
  // as kept and as left out.
  const std::vector<Case> cases = {
      {"file under a file", {node(1, std::nullopt, "a", "txt"), node(2, 1, "b", "txt")}, {1}, {2}},
      {"unknown parent, with its contents",
       {folder(1, 99, "lost"), node(2, 1, "inside"), node(3, std::nullopt, "top")}, {3}, {1, 2}},
      {"folder naming itself as parent", {folder(1, 1, "loop"), node(2, 1, "x")}, {}, {1, 2}},
      {"second item with the same id", {node(1, std::nullopt, "a"), node(1, std::nullopt, "b")}, {1}, {1}},
  };
  for (const auto& c : cases) {
    std::vector<ResourceNode> left_out;
    EXPECT_EQ(preOrder(ResourceTree::fromList(c.list, TreeType::Internal, &left_out)), c.kept) << c.what;
    std::vector<std::int64_t> left_ids;
    for (const auto& n : left_out) left_ids.push_back(n.id);
    // Sorted because the test fixes which items are left out, not the order in which they are
    // reported.
    std::sort(left_ids.begin(), left_ids.end());
    EXPECT_EQ(left_ids, c.left_out) << c.what;
  }
}

TEST(ResourceTreeFromList, LocalTreeAttachesByLocalIdentityOnlyWhenTheIdIsUnknown) {
  // A new folder carries its inode as id; a new file names it by that inode as parent_id, and a
  // known folder (platform id 7) is named by its local identity 700.
  const std::vector<ResourceNode> list = {folder(7, std::nullopt, "Known", 700), node(41, 700, "a", "txt", Type::BOX_FILE, 41),
                                          folder(500, std::nullopt, "New", 500), node(501, 500, "b", "txt", Type::BOX_FILE, 501)};
  // No item has the id 700, so 41 is matched to the localId of folder 7. The parent 500 is found
  // directly as an id and needs no fallback.
  const auto local = ResourceTree::fromList(list, TreeType::Local);
  EXPECT_EQ(paths(local), (std::map<std::int64_t, std::string>{
                              {7, "/Known"}, {41, "/Known/a.txt"}, {500, "/New"}, {501, "/New/b.txt"}}));
  EXPECT_EQ(local.parentOf(41)->id, 7);

  // An internal tree has no such fallback.
  EXPECT_EQ(preOrder(ResourceTree::fromList(list, TreeType::Internal)), (std::vector<std::int64_t>{7, 500, 501}));
}

TEST(ResourceTreeFromRemoteList, StartsEveryItemWithoutLocalCopy) {
  // The local identity, size and path are set to values that must not survive, so a plain copy of
  // the item would fail below.
  auto item = node(1, std::nullopt, "a", "txt", Type::BOX_FILE, 55);
  item.localSize = 9;
  item.relativePath = "/stale";
  const auto tree = ResourceTree::fromRemoteList({item});
  EXPECT_EQ(tree.type(), TreeType::Remote);
  EXPECT_EQ(tree.find(1)->localId, 0);
  EXPECT_EQ(tree.find(1)->localSize, 0);
  EXPECT_EQ(tree.find(1)->relativePath, "/a.txt");
}

// The result of add is true only when a new node was attached. It is false both for a replacement,
// which does take the new values, and for a refused node, so find is needed to tell these two
// apart.
TEST(ResourceTreeAdd, AttachesNewNodesAndReplacesKnownOnesInPlace) {
  auto tree = sample();
  EXPECT_TRUE(tree.add(node(6, 3, "new", "md")));
  EXPECT_EQ(tree.find(6)->relativePath, "/Reports/Archive/new.md");
  EXPECT_TRUE(tree.add(folder(8, std::nullopt, "Top")));
  EXPECT_EQ(tree.find(8)->relativePath, "/Top");

  auto renamed = node(2, 1, "budget-2024", "xlsx");
  renamed.size = 42;
  EXPECT_FALSE(tree.add(renamed));
  EXPECT_EQ(tree.find(2)->size, 42);
  EXPECT_EQ(tree.find(2)->relativePath, "/Reports/budget-2024.xlsx");
  // Node 6 follows 4 as the last child of Archive and 8 ends the top level, while 2 keeps its
  // position despite the new name.
  EXPECT_EQ(preOrder(tree), (std::vector<std::int64_t>{1, 2, 3, 4, 6, 5, 8})) << "replaced in place";

  EXPECT_FALSE(tree.add(node(9, 2, "under-a-file"))) << "a file holds no children";
  EXPECT_FALSE(tree.add(node(10, 77, "nowhere")));
  EXPECT_EQ(tree.find(9), nullptr);
  EXPECT_EQ(tree.find(10), nullptr);
}

// The nodes passed to update carry no children of their own; the tree keeps the contents it
// already holds and recomputes their paths.
TEST(ResourceTreeUpdate, MovesAndRenamesCarryTheContentsPaths) {
  auto tree = sample();
  // Archive (3) moves to the top with its contents.
  EXPECT_TRUE(tree.update(folder(3, std::nullopt, "Archive")));
  EXPECT_EQ(tree.find(4)->relativePath, "/Archive/old.pdf");
  EXPECT_EQ(tree.parentOf(3), nullptr);
  EXPECT_EQ(tree.childIds(1), (std::vector<std::int64_t>{2}));

  // A folder whose contents have smaller ids than itself is renamed: every path below follows.
  auto nested = ResourceTree::fromList({folder(50, std::nullopt, "Old"), folder(10, 50, "sub"), node(3, 10, "deep", "txt"),
                                        node(4, 50, "file", "txt")});
  // Recomputing in ascending id order would reach 3 before 10 and 50 and build its path from the
  // old names, so parents must be done first.
  EXPECT_TRUE(nested.update(folder(50, std::nullopt, "New")));
  EXPECT_EQ(paths(nested), (std::map<std::int64_t, std::string>{
                               {3, "/New/sub/deep.txt"}, {4, "/New/file.txt"}, {10, "/New/sub"}, {50, "/New"}}));

  // Unlike add, update never attaches an unknown id; it returns false and leaves the tree alone.
  EXPECT_FALSE(tree.update(node(99, std::nullopt, "unknown")));
  EXPECT_EQ(tree.find(99), nullptr);
}

// A true result from update means the id was known, not that the node is still in the tree
// afterwards.
TEST(ResourceTreeUpdate, NodeWithoutAValidFolderLeavesTheTreeWithItsContents) {
  struct Case {
    const char* what;
    ResourceNode changed;
    std::vector<std::int64_t> kept;
  };
  // Moving 1 under 3, its own child, would cut the branch off from the top level, so 1 to 4 go and
  // only 5 stays. In the last case 3 itself remains, now as a file, and loses just its contents.
  const std::vector<Case> cases = {
      {"parent unknown", folder(3, 77, "Archive"), {1, 2, 5}},
      {"parent is a file", folder(3, 2, "Archive"), {1, 2, 5}},
      {"parent inside itself", folder(1, 3, "Reports"), {5}},
      {"folder became a file", node(3, 1, "Archive"), {1, 2, 3, 5}},
  };
  for (const auto& c : cases) {
    auto tree = sample();
    EXPECT_TRUE(tree.update(c.changed)) << c.what;
    EXPECT_EQ(preOrder(tree), c.kept) << c.what;
    // Node 4 lies in Archive, so each of these changes takes it out.
    EXPECT_EQ(tree.find(4), nullptr) << c.what;
  }
}

TEST(ResourceTreeRemove, TakesAFolderOutWithEverythingBelowIt) {
  auto tree = sample();
  tree.remove(folder(1, std::nullopt, "Reports"));
  EXPECT_EQ(preOrder(tree), (std::vector<std::int64_t>{5}));
  for (std::int64_t gone : {1, 2, 3, 4}) {
    EXPECT_EQ(tree.find(gone), nullptr);
    // The lookup by local identity must forget the nodes too, including those removed only because
    // their folder was.
    EXPECT_EQ(tree.findByLocalId(gone + 1000), nullptr);
  }
  tree.remove(123);  // unknown: nothing happens
  EXPECT_EQ(tree.size(), 1u);
}

// A record can outlive its file (a removal the platform refused keeps it) while the file
// system hands the freed inode number to a file made later: the later-born node is the one on
// disk, whichever was recorded first, in a change as in a tree read back.
TEST(ResourceTreeLocalIds, TheNodeBornLaterHoldsAReusedLocalIdentity) {
  auto stale = node(2, std::nullopt, "removed", "txt", Type::BOX_FILE, 77);
  stale.localCreatedAtNs = 100;
  auto restored = node(3, std::nullopt, "restored", "txt", Type::BOX_FILE, 77);
  restored.localCreatedAtNs = 200;

  // In one order the later add has to take 77 over from node 2; in the other it must leave 77 with
  // node 3.
  for (const bool staleFirst : {true, false}) {
    ResourceTree tree;
    tree.add(staleFirst ? stale : restored);
    tree.add(staleFirst ? restored : stale);
    ASSERT_NE(tree.findByLocalId(77), nullptr);
    EXPECT_EQ(tree.findByLocalId(77)->id, 3) << staleFirst;
    // Going through toArray and fromTree builds the local lookup anew, so the birth-time rule has
    // to hold there as well.
    EXPECT_EQ(ResourceTree::fromTree(tree.toArray()).findByLocalId(77)->id, 3) << staleFirst;
  }
  // Without birth times nothing tells them apart: the first keeps it.
  stale.localCreatedAtNs = restored.localCreatedAtNs = 0;
  ResourceTree tree;
  tree.add(stale);
  tree.add(restored);
  EXPECT_EQ(tree.findByLocalId(77)->id, 2);
}

TEST(ResourceTreeFlattening, MissingKeysFailWithInvalidKey) {
  auto tree = sample();
  EXPECT_FALSE(tree.hasMissingKey(TreeKey::REMOTE));
  EXPECT_FALSE(tree.hasMissingKey(TreeKey::LOCAL));
  auto remote_like = node(6, std::nullopt, "no-local-copy");
  // Cleared here because the helper would have filled in 1006; a localId of 0 counts as a missing
  // LOCAL key, while the id 6 still satisfies REMOTE.
  remote_like.localId = 0;
  tree.add(remote_like);
  EXPECT_FALSE(tree.hasMissingKey(TreeKey::REMOTE));
  EXPECT_TRUE(tree.hasMissingKey(TreeKey::LOCAL));
  tree.remove(6);
  EXPECT_FALSE(tree.hasMissingKey(TreeKey::LOCAL));

  // An id of 0 is the missing REMOTE key; the helper still gives this node the local identity
  // 1000.
  auto no_id = ResourceTree::fromTree({node(0, std::nullopt, "zero")});
  EXPECT_TRUE(no_id.hasMissingKey(TreeKey::REMOTE));
  try {
    // This tree has no node 1, yet the missing key is reported instead of the empty result that an
    // unknown id gives in a tree with complete keys.
    no_id.toPartialArray(1);
    FAIL() << "expected invalid key";
  } catch (const Failure& failure) {
    EXPECT_STREQ(failure.what(), "invalid key");
  }
}

TEST(ResourceTreeFlattening, PartialArrays) {
  const auto tree = sample();
  const auto part = tree.toPartialArray(3);
  ASSERT_TRUE(part);
  ASSERT_EQ(part->children.size(), 1u);
  EXPECT_EQ(part->children[0].id, 4);
  EXPECT_FALSE(tree.toPartialArray(42));
}

TEST(ResourceTreeFromTree, KeepsNestedNodesAsTheyAre) {
  const auto original = sample();
  const auto rebuilt = ResourceTree::fromTree(original.toArray());
  EXPECT_EQ(rebuilt, original);
  EXPECT_EQ(rebuilt.findByLocalId(1003)->id, 3);
  // A second node with an id already present is dropped with its contents.
  auto nested = original.toArray();
  nested.push_back(folder(1, std::nullopt, "duplicate"));
  // Node 60 names 1 as its parent, but it is not handed over to the first folder 1: the size stays
  // at five.
  nested.back().children.push_back(node(60, 1, "x"));
  EXPECT_EQ(ResourceTree::fromTree(nested).size(), 5u);
}

// The indexed update must give the same tree as flattening, replacing and rebuilding the whole
// tree from the list; checked on random moves, renames and type changes.
TEST(ResourceTreeUpdate, MatchesAFullRebuildOnRandomChanges) {
  // The fixed seed repeats the same run, so a failing step number can be reproduced.
  std::mt19937 random(20240611);
  std::vector<ResourceNode> list;
  list.push_back(folder(1, std::nullopt, "root"));
  for (std::int64_t id = 2; id <= 300; ++id) {
    // Drawing from 1 to id - 1 puts each parent earlier in the list. The parent may be a file,
    // though, and then the item and its contents are left out, so the tree starts with fewer than
    // 300 nodes.
    const std::int64_t parent = std::uniform_int_distribution<std::int64_t>(1, id - 1)(random);
    const bool is_folder = random() % 3 == 0;
    list.push_back(is_folder ? folder(id, parent, "f" + std::to_string(id))
                             : node(id, parent, "n" + std::to_string(id), "txt"));
  }
  auto tree = ResourceTree::fromList(list);
  // Nodes dropped by an update do not come back, so the tree can shrink until no useful change is
  // left before all 400 steps are done.
  for (int step = 0; step < 400 && tree.size() > 1; ++step) {
    auto ids = preOrder(tree);
    // A copy, so that the tree stays untouched until update is called.
    ResourceNode changed = *tree.find(ids[random() % ids.size()]);
    switch (random() % 3) {
      // The new parent can be the node itself, something inside it or a file, which exercises the
      // removals as well as plain moves.
      case 0: changed.parent_id = ids[random() % ids.size()]; break;
      case 1: changed.name += "-r"; break;
      default: changed.parent_id.reset(); break;
    }
    if (random() % 20 == 0) changed.type = changed.isDir() ? Type::BOX_FILE : Type::BOX_DIR;

    // Taken before the update, so the rebuild starts from the same state and differs only in the
    // changed node.
    auto flat = test_support::itemsOf(tree);
    for (auto& n : flat)
      if (n.id == changed.id) n = changed;
    const auto rebuilt = ResourceTree::fromList(flat);

    ASSERT_TRUE(tree.update(changed));
    ASSERT_EQ(paths(tree), paths(rebuilt)) << "step " << step;
    for (auto id : preOrder(rebuilt)) {
      // Parent links are compared as well as paths; 0 can stand for no parent because the ids here
      // start at 1.
      const auto* expected = rebuilt.parentOf(id);
      const auto* actual = tree.parentOf(id);
      ASSERT_EQ(expected ? expected->id : 0, actual ? actual->id : 0) << "parent of " << id;
    }
  }
}

}  // namespace
}  // namespace tessary::sync
