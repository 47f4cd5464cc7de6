#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/failure.hpp"
#include "support/sync_nodes.hpp"
#include "support/tree_items.hpp"
#include "core/sync/reconcile/allowed_extensions.hpp"
#include "core/sync/reconcile/content_change.hpp"
#include "core/sync/reconcile/mass_deletion.hpp"
#include "core/sync/reconcile/operation_detection.hpp"
#include "core/sync/reconcile/operation_resolution.hpp"
#include "core/sync/reconcile/rights_rules.hpp"
#include "core/sync/model/resource_node_json.hpp"

namespace tessary::sync {
namespace {

using Field = ResourceField;
using Type = OperationType;

using test_support::file;
using test_support::folder;
using test_support::itemsOf;
using test_support::ownedBy;

std::vector<ResourceKey> keysOf(const OperationMap& map) {
  std::vector<ResourceKey> keys;
  for (const auto& [key, op] : map) keys.push_back(key);
  return keys;
}

// ---- content change and field comparison

TEST(CompareFields, ReportsEachDifferingFieldForTheSideThatChanged) {
  using Change = std::function<void(ResourceNode&)>;
  struct Case {
    const char* what;
    TreeType source;
    bool isFolder;
    Change change;
    std::vector<Field> diff;
  };
  const Case cases[] = {
      {"nothing", TreeType::Local, false, [](ResourceNode&) {}, {}},
      {"name", TreeType::Local, false, [](ResourceNode& n) { n.name = "other"; }, {Field::Name}},
      {"name differs only by case", TreeType::Remote, false, [](ResourceNode& n) { n.name = "Doc"; }, {Field::Name}},
      {"parent", TreeType::Remote, false, [](ResourceNode& n) { n.parent_id = 2; }, {Field::ParentId}},
      {"moved to the top", TreeType::Local, false, [](ResourceNode& n) { n.parent_id.reset(); }, {Field::ParentId}},
      {"deleted", TreeType::Remote, false, [](ResourceNode& n) { n.is_deleted = true; }, {Field::IsDeleted}},
      {"locked", TreeType::Remote, false, [](ResourceNode& n) { n.is_locked = true; }, {Field::IsLocked}},
      {"ext", TreeType::Local, false, [](ResourceNode& n) { n.ext = "pdf"; }, {Field::Ext}},
      {"local size", TreeType::Local, false, [](ResourceNode& n) { n.localSize = 6; }, {Field::LocalSize}},
      {"local mtime, same size", TreeType::Local, false, [](ResourceNode& n) { n.localModifiedAtNs += 1; },
       {Field::LocalSize}},
      {"local mtime unknown now", TreeType::Local, false, [](ResourceNode& n) { n.localModifiedAtNs = 0; }, {}},
      {"remote size", TreeType::Remote, false, [](ResourceNode& n) { n.size = 9; }, {Field::Size}},
      {"remote stored file, same size", TreeType::Remote, false, [](ResourceNode& n) { n.cloudfile_id = 77; },
       {Field::Size}},
      {"remote stored file becomes null", TreeType::Remote, false,
       [](ResourceNode& n) { n.cloudfile_id = nullptr; }, {Field::Size}},
      // each side only looks at its own content fields
      {"local size seen from the platform", TreeType::Remote, false, [](ResourceNode& n) { n.localSize = 6; }, {}},
      {"platform size seen locally", TreeType::Local, false, [](ResourceNode& n) { n.size = 9; }, {}},
      {"folder local size", TreeType::Local, true, [](ResourceNode& n) { n.localSize = 4096; }, {}},
      {"folder remote size", TreeType::Remote, true, [](ResourceNode& n) { n.size = 4096; }, {}},
      {"fields come in their fixed order", TreeType::Local, false,
       [](ResourceNode& n) {
         n.localSize = 1;
         n.ext = "md";
         n.is_locked = true;
         n.parent_id = 3;
         n.name = "x";
         n.is_deleted = true;
       },
       {Field::Name, Field::ParentId, Field::IsDeleted, Field::IsLocked, Field::Ext, Field::LocalSize}},
      {"fields the detection ignores", TreeType::Remote, false,
       [](ResourceNode& n) {
         n.updated_at = 99;
         n.isRestricted = true;
         n.owner = ownedBy("bob");
       },
       {}},
  };
  for (const auto& c : cases) {
    const ResourceNode before = c.isFolder ? folder(10, 1, "doc") : file(10, 1, "doc");
    ResourceNode now = before;
    c.change(now);
    EXPECT_EQ(compareFields(now, before, c.source), c.diff) << c.what;
  }
}

TEST(ContentChange, NullStoredFilesAreEqualAndAnUnknownTimeIsNoChange) {
  ResourceNode before = file(1, std::nullopt, "a");
  before.cloudfile_id = nullptr;
  ResourceNode now = before;
  EXPECT_FALSE(remoteContentChanged(now, before));
  now.cloudfile_id = "x";
  EXPECT_TRUE(remoteContentChanged(now, before));

  ResourceNode local = file(1, std::nullopt, "a");
  ResourceNode stored = local;
  stored.localModifiedAtNs = 0;  // recorded without a time
  local.localModifiedAtNs = 5;
  EXPECT_FALSE(localContentChanged(local, stored));
  local.localSize = 6;
  EXPECT_TRUE(localContentChanged(local, stored));
}

// ---- detection

// /A(1) { a.txt(2), B(3) { b.txt(4) } }, /c.txt(5), /d.txt(6)
ResourceTree internalSample() {
  return ResourceTree::fromList({folder(1, std::nullopt, "A"), file(2, 1, "a"), folder(3, 1, "B"), file(4, 3, "b"),
                                 file(5, std::nullopt, "c"), file(6, std::nullopt, "d")},
                                TreeType::Internal);
}

TEST(ProcessOperations, IdenticalTreesGiveNothing) {
  const auto internal = internalSample();
  auto local = ResourceTree::fromList(itemsOf(internal), TreeType::Local);
  EXPECT_TRUE(processOperations(local, internal).empty());
  auto remote = ResourceTree::fromList(itemsOf(internal), TreeType::Remote);
  EXPECT_TRUE(processOperations(remote, internal).empty());
  EXPECT_TRUE(processOperations(ResourceTree(TreeType::Local), ResourceTree()).empty());
}

TEST(ProcessOperations, AddsAndUpdatesInTreeOrderThenRemovalsCoveringFolders) {
  const auto internal = internalSample();
  auto renamed = file(5, std::nullopt, "c2");
  // folder B (with b.txt) deleted, a new file in A, c.txt renamed, a new folder with a file, d.txt deleted
  auto local = ResourceTree::fromList({folder(1, std::nullopt, "A"), file(2, 1, "a"), file(900, 1, "new"), renamed,
                                       folder(901, std::nullopt, "N"), file(902, 901, "n")},
                                      TreeType::Local);
  const auto ops = processOperations(local, internal);
  EXPECT_EQ(keysOf(ops), (std::vector<ResourceKey>{900, 5, 901, 902, 3, 6}));

  const auto& add = ops.at(900);
  EXPECT_EQ(add.type, Type::ADD);
  EXPECT_EQ(add.source, TreeType::Local);
  EXPECT_EQ(add.from->relativePath, "/A/new.txt");
  EXPECT_FALSE(add.to);
  EXPECT_FALSE(add.diff);

  const auto& update = ops.at(5);
  EXPECT_EQ(update.type, Type::UPDATE);
  EXPECT_EQ(update.from->name, "c2");
  EXPECT_EQ(update.to->name, "c");
  EXPECT_EQ(update.diff, std::vector<Field>{Field::Name});

  const auto& removal = ops.at(3);
  EXPECT_EQ(removal.type, Type::REMOVE);
  EXPECT_FALSE(removal.from);
  EXPECT_EQ(removal.to->id, 3);
  EXPECT_EQ(removal.to->relativePath, "/A/B");
  EXPECT_FALSE(ops.contains(4)) << "the folder's removal covers its contents";
}

TEST(ProcessOperations, RemoteSideReportsContentThroughSizeOrStoredFile) {
  const auto internal = internalSample();
  auto items = itemsOf(internal);
  for (auto& n : items) {
    if (n.id == 2) n.size = 50;
    if (n.id == 5) n.cloudfile_id = "new-version";
    if (n.id == 6) n.localSize = 1234;  // the platform's tree says nothing about local copies
  }
  const auto ops = processOperations(ResourceTree::fromList(items, TreeType::Remote), internal);
  ASSERT_EQ(keysOf(ops), (std::vector<ResourceKey>{2, 5}));
  for (const auto& [key, op] : ops) {
    EXPECT_EQ(op.source, TreeType::Remote);
    EXPECT_EQ(op.diff, std::vector<Field>{Field::Size}) << key;
  }
}

TEST(ProcessOperations, EverythingGoneIsOneRemovalPerTopItem) {
  const auto ops = processOperations(ResourceTree(TreeType::Remote), internalSample());
  EXPECT_EQ(keysOf(ops), (std::vector<ResourceKey>{1, 5, 6}));
  for (const auto& [key, op] : ops) EXPECT_EQ(op.source, TreeType::Remote);
}

// ---- allowed extensions

TEST(AllowedExtensions, CaseInsensitiveAndNoExtensionIsRefused) {
  EXPECT_EQ(allowedExtensionCount(), 189u);
  for (const char* ext : {"3g2", "zsh", "pdf", "PDF", "Docx", "jpg2", "z", "7zip", "xmind"})
    EXPECT_TRUE(isAllowedExtension(ext)) << ext;
  for (const char* ext : {"", "md", "pdf ", ".pdf", "tar.gz", "sh", "docxx", "zz"})
    EXPECT_FALSE(isAllowedExtension(ext)) << ext;
}

// ---- rights

struct RightsCase {
  const char* what;
  Operation operation;
  std::vector<std::string> roles;
  std::optional<ForbiddenCause> refused;  // nothing: allowed
};

// Internal tree: /Open(1), /Locked(2, locked) { inside.txt(21) }, /mine.txt(10), /theirs.txt(11)
ResourceTree rightsTree() {
  auto locked = folder(2, std::nullopt, "Locked");
  locked.is_locked = true;
  auto inside = file(21, 2, "inside");
  inside.hasLockedParents = true;
  auto theirs = file(11, std::nullopt, "theirs");
  theirs.owner = ownedBy("bob");
  return ResourceTree::fromList({folder(1, std::nullopt, "Open"), locked, inside, file(10, std::nullopt, "mine"), theirs});
}

Operation update(ResourceNode to, const std::function<void(ResourceNode&)>& change) {
  ResourceNode from = to;
  change(from);
  auto diff = compareFields(from, to, TreeType::Local);
  return Operation{TreeType::Local, Type::UPDATE, from, to, diff, {}};
}
Operation removal(ResourceNode to) { return Operation{TreeType::Local, Type::REMOVE, std::nullopt, to, std::nullopt, {}}; }
Operation addition(ResourceNode from) { return Operation{TreeType::Local, Type::ADD, from, std::nullopt, std::nullopt, {}}; }

TEST(RightsRules, LocalOperationsAgainstOwnershipLocksAndExtensions) {
  const auto tree = rightsTree();
  const auto node = [&](std::int64_t id) { return *tree.find(id); };
  auto theirs = node(11);
  auto mine = node(10);
  auto lockedMine = mine;
  lockedMine.is_locked = true;
  auto deletedLocked = lockedMine;
  deletedLocked.is_deleted = true;
  auto restricted = mine;
  restricted.isRestricted = true;
  auto versionedTheirs = theirs;
  versionedTheirs.version = ResourceVersion{1, 2, nullptr};
  auto lockedVersioned = versionedTheirs;
  lockedVersioned.hasLockedParents = true;
  auto newFile = [](std::string name, std::string ext) { return file(5000, std::nullopt, std::move(name), std::move(ext)); };
  auto newInLocked = newFile("x", "pdf");
  newInLocked.parent_id = 2;
  newInLocked.hasLockedParents = true;
  auto newFolder = folder(5001, std::nullopt, "notes.md");
  newFolder.ext = "md";  // a folder's name is never checked as a file's extension

  const std::vector<std::string> member{"MEMBER"};
  using C = ForbiddenCause;
  const RightsCase cases[] = {
      {"owner removes", removal(mine), member, {}},
      {"member removes another's file", removal(theirs), member, C::OWNERSHIP},
      {"admin removes another's file", removal(theirs), {"MEMBER", "ADMIN"}, {}},
      {"publisher removes another's file", removal(theirs), {"PUBLISHER"}, {}},
      {"staffer removes another's file", removal(theirs), {"STAFFER"}, C::OWNERSHIP},
      {"admin removes a locked file", removal(lockedMine), {"ADMIN"}, C::LOCKED},
      {"owner removes a file in a locked folder", removal(node(21)), member, C::LOCKED},
      {"a deleted item is not locked", removal(deletedLocked), member, {}},
      {"member renames another's file", update(theirs, [](auto& n) { n.name = "x"; }), member, C::OWNERSHIP},
      {"owner renames", update(mine, [](auto& n) { n.name = "x"; }), member, {}},
      {"owner renames to an unallowed extension", update(mine, [](auto& n) { n.ext = "md"; }), member,
       C::UNALLOWED_EXTENSION},
      {"restricted item moved, even by an admin", update(restricted, [](auto& n) { n.parent_id = 1; }), {"ADMIN"},
       C::RESTRICTED},
      {"moved into a locked folder", update(mine, [](auto& n) { n.parent_id = 2; }), member, C::LOCKED_DESTINATION},
      {"moved into an open folder", update(mine, [](auto& n) { n.parent_id = 1; }), member, {}},
      {"moved out of a locked folder",
       update(
           [&] {
             auto n = node(21);
             n.hasLockedParents = false;  // origin looked up in the internal tree
             return n;
           }(),
           [](auto& n) { n.parent_id = 1; }),
       member, C::LOCKED_DESTINATION},
      {"member writes another's file", update(theirs, [](auto& n) { n.localSize = 99; }), member, C::OWNERSHIP},
      {"member writes another's versioned file", update(versionedTheirs, [](auto& n) { n.localSize = 99; }), member,
       {}},
      {"versioned file in a locked folder", update(lockedVersioned, [](auto& n) { n.localSize = 99; }), {"ADMIN"},
       C::LOCKED},
      {"lock flag alone needs no right", update(theirs, [](auto& n) { n.is_locked = true; }), member, {}},
      {"add notes.md", addition(newFile("notes", "md")), member, C::UNALLOWED_EXTENSION},
      {"add a file without extension", addition(newFile("README", "")), member, C::UNALLOWED_EXTENSION},
      {"add an upper-case allowed extension", addition(newFile("photo", "JPG")), member, {}},
      {"add a folder whatever its name", addition(newFolder), member, {}},
      {"add into a locked folder", addition(newInLocked), {"ADMIN"}, C::LOCKED_DESTINATION},
      {"revert needs no right",
       Operation{TreeType::Local, Type::REVERT_REMOVE, std::nullopt, lockedMine, std::nullopt, {}}, member, {}},
  };
  for (const auto& c : cases) {
    const RightsSubject subject{c.roles, "alice"};
    if (!c.refused) {
      EXPECT_NO_THROW(checkLocalOperation(c.operation, subject, tree)) << c.what;
      continue;
    }
    try {
      checkLocalOperation(c.operation, subject, tree);
      ADD_FAILURE() << c.what << ": allowed";
    } catch (const DomainError& error) {
      EXPECT_EQ(error.data().at("cause"), forbiddenCauseName(*c.refused)) << c.what;
    }
  }
}

TEST(RightsRules, RefusalNamesTheResourceAndCause) {
  const auto tree = rightsTree();
  try {
    checkLocalOperation(removal(*tree.find(11)), {{"MEMBER"}, "alice"}, tree);
    FAIL() << "allowed";
  } catch (const DomainError& error) {
    EXPECT_EQ(error.name(), "DomainError");
    EXPECT_EQ(error.message(), "No right to update resource 11");
    EXPECT_EQ(error.data().at("resource"), toJson(*tree.find(11), false));
  }
  try {
    checkLocalOperation(addition(file(77, std::nullopt, "notes", "md")), {{"ADMIN"}, "alice"}, tree);
    FAIL() << "allowed";
  } catch (const DomainError& error) {
    EXPECT_EQ(error.message(), "Resource 77 has a unallowed extension : md");
    EXPECT_EQ(error.data().at("cause"), "unallowed_extension");
  }
}

TEST(RightsRules, AnUnknownLoginOwnsNothing) {
  auto tree = rightsTree();
  auto ownerless = file(12, std::nullopt, "ownerless");
  ownerless.owner = ownedBy("");
  tree.add(ownerless);
  EXPECT_THROW(checkLocalOperation(removal(ownerless), {{"MEMBER"}, ""}, tree), DomainError);
  EXPECT_THROW(checkLocalOperation(removal(*tree.find(10)), {{"MEMBER"}, ""}, tree), DomainError);
}

// ---- revert

TEST(RevertOperation, TurnsLocalChangesAndAddsIntoTheirUndoing) {
  const auto node = file(3, std::nullopt, "a");
  struct Case {
    TreeType source;
    Type type;
    std::optional<Type> reverted;  // nothing: fails
    const char* failure;
  };
  const Case cases[] = {
      {TreeType::Local, Type::UPDATE, Type::REVERT_UPDATE, ""},
      {TreeType::Local, Type::REMOVE, Type::REVERT_REMOVE, ""},
      {TreeType::Local, Type::ADD, Type::REVERT_ADD, ""},
      {TreeType::Remote, Type::ADD, Type::REVERT_ADD, ""},
      {TreeType::Remote, Type::UPDATE, {}, "Failed to revert operation remote update"},
      {TreeType::Remote, Type::REMOVE, {}, "Failed to revert operation remote remove"},
      {TreeType::Local, Type::REVERT_ADD, {}, "Failed to revert operation local revert_add"},
      {TreeType::Local, Type::REVERT_UPDATE, {}, "Failed to revert operation local revert_update"},
  };
  for (const auto& c : cases) {
    auto to = node;
    to.name = "before";
    const Operation op{c.source, c.type, node, to, std::vector<Field>{Field::Name}, {}};
    if (c.reverted) {
      Operation expected = op;
      expected.type = *c.reverted;
      EXPECT_EQ(revertOperation(op), expected) << operationTypeName(c.type);
      continue;
    }
    try {
      revertOperation(op);
      ADD_FAILURE() << c.failure << ": reverted";
    } catch (const Failure& failure) {
      EXPECT_EQ(failure.message(), c.failure);
    }
  }
}

// ---- mass deletion

// A box of `files` top files plus a folder of `inside` files; `removed` top files and
// optionally the folder are removed locally.
struct MassCase {
  const char* what;
  int files;
  int inside;
  int removedFiles;
  bool removeFolder;
  std::size_t held;
};

TEST(MassDeletion, HoldsLocalRemovalsOfMostOfTheBox) {
  const MassCase cases[] = {
      {"whole box of 20", 20, 0, 20, false, 20},
      {"19 of 20 is under the minimum", 20, 0, 19, false, 0},
      {"19 of 30 is under the minimum", 30, 0, 19, false, 0},
      {"exactly half of 40", 40, 0, 20, false, 0},
      {"20 of 39", 39, 0, 20, false, 20},
      {"one folder counts its contents", 10, 25, 0, true, 1},
      {"folder under half", 30, 10, 0, true, 0},
  };
  for (const auto& c : cases) {
    std::vector<ResourceNode> items;
    for (int i = 0; i < c.files; ++i) items.push_back(file(100 + i, std::nullopt, "f" + std::to_string(i)));
    if (c.inside) {
      items.push_back(folder(1, std::nullopt, "F"));
      for (int i = 0; i < c.inside; ++i) items.push_back(file(500 + i, 1, "g" + std::to_string(i)));
    }
    const auto internal = ResourceTree::fromList(items);
    Resolution resolution;
    // work that is never held: a remote removal and a sequence ending in a removal
    const auto other = file(9000, std::nullopt, "x");
    resolution.standardOperations.set(9000, {Operation{TreeType::Remote, Type::REMOVE, std::nullopt, other, std::nullopt, {}}});
    resolution.standardOperations.set(9001, {revertOperation(update(other, [](auto& n) { n.name = "y"; })),
                                             Operation{TreeType::Remote, Type::REMOVE, std::nullopt, other, std::nullopt, {}}});
    for (int i = 0; i < c.removedFiles; ++i) resolution.standardOperations.set(100 + i, {removal(*internal.find(100 + i))});
    if (c.removeFolder) resolution.standardOperations.set(1, {removal(*internal.find(1))});
    const auto before = resolution;

    EXPECT_EQ(holdMassDeletion(resolution, internal, "box"), c.held) << c.what;
    if (c.held == 0) {
      EXPECT_EQ(resolution.standardOperations, before.standardOperations) << c.what;
      EXPECT_TRUE(resolution.forbiddenOperations.empty()) << c.what;
      EXPECT_TRUE(resolution.notes.empty()) << c.what;
      continue;
    }
    // The warning is handed back for the pass to write, not written here.
    ASSERT_EQ(resolution.notes.size(), 1u) << c.what;
    EXPECT_EQ(resolution.notes[0].label, "holdMassDeletion");
    EXPECT_EQ(resolution.notes[0].kind, LogNote::Kind::warn);
    EXPECT_EQ(std::get<nlohmann::json>(resolution.notes[0].values.at(0)).at("items"), internal.size()) << c.what;
    EXPECT_EQ(resolution.forbiddenOperations.size(), c.held) << c.what;
    EXPECT_EQ(resolution.standardOperations.size(), 2u) << c.what;
    EXPECT_TRUE(resolution.standardOperations.contains(9000) && resolution.standardOperations.contains(9001));
    for (const auto& [key, entry] : resolution.forbiddenOperations) {
      const auto& op = std::get<Operation>(entry);
      EXPECT_EQ(op.cause, ForbiddenCause::MASS_DELETION);
      EXPECT_EQ(op.type, Type::REMOVE);
      EXPECT_EQ(op.to->id, key);
    }
  }
}

TEST(MassDeletion, CauseHasItsOwnName) {
  EXPECT_EQ(forbiddenCauseName(ForbiddenCause::MASS_DELETION), "mass_deletion");
  EXPECT_EQ(forbiddenCauseFromName("mass_deletion"), ForbiddenCause::MASS_DELETION);
  Operation held = removal(file(1, std::nullopt, "a"));
  held.cause = ForbiddenCause::MASS_DELETION;
  EXPECT_EQ(operationFromJson(toJson(held)), held);
}

}  // namespace
}  // namespace tessary::sync
