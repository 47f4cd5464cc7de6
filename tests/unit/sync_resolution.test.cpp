/*
 * Checks how detected local and remote operations are sorted into those that may run, those
 * refused with a cause, conflicts, and agreements that only update the kept tree. The fixture
 * seeds a small kept tree, builds operations by hand as changes to its nodes, and stands in for
 * the role request and the byte comparison with counted answers. Local operations are filtered
 * first, then matched with remote ones by item key, or by path for additions, and the fixture
 * records the returned agreements as a pass would. Expectations cover the result maps and their
 * key order, the kept tree afterwards, the log lines and the number of reads. The last test runs
 * the real builder over a temporary directory.
 */
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/failure.hpp"
#include "core/platform/log.hpp"
#include "support/sync_nodes.hpp"
#include "core/sync/local/box_folders.hpp"
#include "core/sync/state/internal_tree.hpp"
#include "core/sync/state/kept_state.hpp"
#include "core/sync/reconcile/operation_detection.hpp"
#include "core/sync/reconcile/operation_resolution.hpp"
#include "core/sync/pass/operations_builder.hpp"
#include "core/sync/remote/remote_resources.hpp"
#include "core/sync/remote/remote_tree.hpp"
#include "core/sync/state/cancellation.hpp"
#include "core/sync/state/sync_state.hpp"

namespace tessary::sync {
namespace {

using Field = ResourceField;
using Type = OperationType;
using nlohmann::json;

using test_support::file;
using test_support::folder;
using test_support::ownedBy;

// /A(1) { f.txt(10) }, /B(2), /g.txt(11, versioned), /theirs.txt(12, bob's), /Locked(3, locked) { l.txt(13) }
std::vector<ResourceNode> sampleItems() {
  // The version sends item 11 through the versioned-file rules: edits on both sides become a
  // version conflict, with no byte comparison.
  auto versioned = file(11, std::nullopt, "g");
  versioned.version = ResourceVersion{1, 0, nullptr};
  // The fixture logs in as "alice", so changing a file owned by "bob" depends on the roles.
  auto theirs = file(12, std::nullopt, "theirs");
  theirs.owner = ownedBy("bob");
  // The lock on the folder and the mark on its child are separate fields, and each one is enough
  // to refuse a local removal.
  auto locked = folder(3, std::nullopt, "Locked");
  locked.is_locked = true;
  auto inLocked = file(13, 3, "l");
  inLocked.hasLockedParents = true;
  return {folder(1, std::nullopt, "A"), file(10, 1, "f"), folder(2, std::nullopt, "B"), versioned, theirs, locked,
          inLocked};
}

// Takes the keys in iteration order, which for operation maps is insertion order and not numeric
// order. Comparing with an ordered list therefore also checks the sequence: {12, 7000, 10} and
// {7000, 10, 12} are different results.
std::vector<ResourceKey> keysOf(const auto& map) {
  std::vector<ResourceKey> keys;
  for (const auto& [key, value] : map) keys.push_back(key);
  return keys;
}

// Reduces a sequence to who made each change and its type, in order, so that a table row can state
// the expected steps without spelling out whole nodes.
std::vector<std::pair<TreeType, Type>> kindsOf(const std::vector<Operation>& ops) {
  std::vector<std::pair<TreeType, Type>> kinds;
  for (const auto& op : ops) kinds.emplace_back(op.source, op.type);
  return kinds;
}

// The scripted answer of the byte comparison. The throwing value models a failed download, which
// must end as a conflict and not as an agreement.
enum class Same { yes, no, throws };

// Each test gets its own state seeded with the sample box. Table-driven tests call reset() before
// each case, so one case's recorded agreements, log lines and counters don't reach the next.
class Resolve : public ::testing::Test {
 protected:
  // The sink captures this fixture, so it is removed again in TearDown, before the members it
  // writes to are destroyed.
  void SetUp() override {
    platform::log::set_window_sink([this](const json& payload) {
      // Guards the captured lines, so a message logged from another thread can't race with the
      // searches in logged() and loggedCount().
      std::lock_guard lock(mutex_);
      lines_.push_back(payload.at("message").get<std::string>());
    });
    context.auth.data.login = "alice";
    reset();
  }
  void TearDown() override { platform::log::set_window_sink({}); }

  // Puts the box back to the sample tree and clears what was recorded. The scripted answers
  // (roles, rightsFail, same) keep their last values, so a case that depends on one sets it after
  // this call.
  void reset() {
    BoxState box;
    box.name = "Box";
    box.tree = ResourceTree::fromList(sampleItems());
    state.setBox("box", box);
    // Taken only after the box is set: the sink locks the same non-recursive mutex, so a line
    // logged on this thread while it is held would deadlock.
    std::lock_guard lock(mutex_);
    lines_.clear();
    rightsCalls = sameCalls = 0;
  }

  // Returns a copy of the kept tree as it is now. A copy taken earlier does not follow later
  // records, which is why tests call this again after a resolution. The box must exist, since the
  // result is dereferenced unchecked.
  ResourceTree tree() const { return *internalTree.snapshotInternalTree("box"); }
  // Copies the node out before the temporary tree dies at the end of the expression. The id must
  // be in the kept tree, because find() gives null for an unknown one.
  ResourceNode stored(std::int64_t id) const { return *tree().find(id); }

  // What a pass reads before reconciliation, with no platform: roles and byte comparisons
  // answered here, and counted.
  ReconciliationReads reads() {
    // The callbacks capture the fixture by pointer and read the scripted answers when they are
    // called, so a test can change them without rebuilding anything else.
    return ReconciliationReads{
        context.auth.data.login.value_or(""),
        [this] {
          // Counted before the failure is thrown, so a failed request counts as a call too.
          ++rightsCalls;
          if (rightsFail) throw ApiError("rights request failed");
          return roles;
        },
        [this](const ResourceNode& local, const ResourceNode& remote) {
          ++sameCalls;
          // A comparison needs a file on disk and a file on the platform. These checks catch a
          // caller that passes the sides in the wrong order or a node lacking the identity of its
          // side.
          EXPECT_NE(local.localId, 0);
          EXPECT_NE(remote.id, 0);
          if (same == Same::throws) throw ApiError("download failed");
          return same == Same::yes;
        },
        context.log};
  }

  LocalResolution resolveLocal(OperationMap local, const ResourceTree& internal) {
    return reconcileLocal(std::move(local), internal, reads());
  }

  // What a pass does with a resolution: the resolver leaves the kept tree as it was, and the
  // pass records the agreements it returned.
  Resolution resolveAndRecord(OperationMap local, OperationMap remote, const ResourceTree& internal,
                              const std::string& externalId) {
    // Compares full node contents before and after, so even a changed field on an existing node
    // would show up, not just an added or removed item.
    const std::vector<ResourceNode> before = tree().toArray();
    Resolution result = reconcileBoth(std::move(local), remote, internal, externalId, reads());
    EXPECT_EQ(tree().toArray(), before) << "reconciliation never writes the kept state";
    // Recorded only after the check above. Tests that expect a changed tree see the effect of this
    // call; the resolution alone leaves the tree as it was.
    internalTree.recordAgreements(externalId, result.agreements);
    return result;
  }

  // Builds an update in the direction the resolver expects: "from" is the new state seen on the
  // source side, "to" is the state still in the kept tree. The diff is computed from the two, so
  // the change only edits the fields it means to move. Editing the name does not touch
  // relativePath; a test that matches by path must set that itself.
  Operation update(TreeType source, std::int64_t id, const std::function<void(ResourceNode&)>& change) const {
    const ResourceNode to = stored(id);
    ResourceNode from = to;
    change(from);
    return Operation{source, Type::UPDATE, from, to, compareFields(from, to, source), {}};
  }
  // A removal has no new state, so only "to" is filled, with the kept node. Its key is then the
  // kept item's id.
  Operation removal(TreeType source, std::int64_t id) const {
    return Operation{source, Type::REMOVE, std::nullopt, stored(id), std::nullopt, {}};
  }
  // An addition has no kept counterpart, so only "from" is filled. The id is the one its own side
  // gave it, which is why the same new file can be 900 locally and 77 on the platform.
  static Operation addition(TreeType source, ResourceNode from) {
    return Operation{source, Type::ADD, std::move(from), std::nullopt, std::nullopt, {}};
  }
  // Keeps the order of the list, which the key-order expectations rely on.
  static OperationMap mapOf(std::vector<Operation> ops) {
    OperationMap map;
    for (auto& op : ops) map.set(op.key(), std::move(op));
    return map;
  }

  bool logged(const std::string& text) {
    std::lock_guard lock(mutex_);
    for (const auto& line : lines_)
      if (line.find(text) != std::string::npos) return true;
    return false;
  }
  // Counts lines that contain the text, not occurrences within a line, to show that a summary is
  // written once per resolution.
  std::size_t loggedCount(const std::string& text) {
    std::lock_guard lock(mutex_);
    std::size_t count = 0;
    for (const auto& line : lines_)
      if (line.find(text) != std::string::npos) ++count;
    return count;
  }

  // Declared before internalTree because members are initialised in declaration order and
  // internalTree is built on it. Setting the box here is what tree() later reads back.
  SyncState state;
  InternalTree internalTree{state};
  platform::CallContext context;
  std::vector<std::string> roles{"MEMBER"};
  // Makes the role request throw, to check what happens to items whose decision depends on it.
  bool rightsFail = false;
  int rightsCalls = 0;
  Same same = Same::yes;
  int sameCalls = 0;

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

// ---- the local side alone

TEST_F(Resolve, FileSavedThroughANewFileIsOneContentUpdateAtTheRemovalsPlace) {
  const auto internal = tree();
  // f.txt replaced by a new file at the same path; folder B replaced by a file named "B"
  auto replacement = file(5000, std::nullopt, "f");
  // The replacement has the same folder and name as file 10 but a new local identity, as when an
  // editor writes a new file and drops the old one. Detection by identity alone sees an addition
  // of 5000 and a removal of 10.
  replacement.parent_id = 1;
  replacement.localId = 5000;
  replacement.localSize = 42;
  // The same instant in two units: 1,800,000,000 seconds for updated_at, and that times 10^9 in
  // nanoseconds here.
  replacement.localModifiedAtNs = 1'800'000'000'000'000'000;
  replacement.updated_at = 1'800'000'000;
  // The empty extension makes the file's full name "B", so its path equals that of the removed
  // folder and only the kind of item differs.
  auto fileForFolder = file(5001, std::nullopt, "B", "");
  fileForFolder.localId = 5001;
  std::vector<ResourceNode> items;
  for (const auto& n : sampleItems())
    if (n.id != 10 && n.id != 2) items.push_back(n);
  items.push_back(replacement);
  items.push_back(fileForFolder);
  auto local = processOperations(ResourceTree::fromList(items, TreeType::Local), internal);
  // Pins the input order: additions come before removals. The merged operation must take the place
  // of removal 10, not that of addition 5000.
  ASSERT_EQ(keysOf(local), (std::vector<ResourceKey>{5000, 5001, 10, 2}));

  const auto result = resolveLocal(local, internal);
  ASSERT_EQ(keysOf(result.allowedOperations), (std::vector<ResourceKey>{10, 2}));
  const auto& merged = result.allowedOperations.at(10);
  EXPECT_EQ(merged.type, Type::UPDATE);
  EXPECT_EQ(merged.source, TreeType::Local);
  // The new local identity and modification time are carried in the merged node but don't count as
  // differences; only the size does.
  EXPECT_EQ(merged.diff, std::vector<Field>{Field::LocalSize});
  ASSERT_TRUE(merged.to);
  EXPECT_EQ(*merged.to, *internal.find(10));
  // The merged node keeps the id of the known item, so the platform file gets new content instead
  // of being deleted and recreated. Its disk facts (identity, size, time) come from the
  // replacement.
  EXPECT_EQ(merged.from->id, 10);
  EXPECT_EQ(merged.from->name, "f");
  EXPECT_EQ(merged.from->localId, 5000);
  EXPECT_EQ(merged.from->localSize, 42);
  EXPECT_EQ(merged.from->localModifiedAtNs, replacement.localModifiedAtNs);
  EXPECT_EQ(merged.from->updated_at, replacement.updated_at);
  EXPECT_EQ(result.allowedOperations.at(2).type, Type::REMOVE) << "a removed folder is never merged with a file";
  EXPECT_EQ(keysOf(result.forbiddenOperations), std::vector<ResourceKey>{5001});
  // Four operations went in and three come out, because 5000 and 10 became one: two are allowed
  // (10 and 2) and one is forbidden (5001).
  EXPECT_TRUE(logged(R"(resolveLocalOperations : {"allowedOperations":2,"forbiddenOperations":1})"));
}

TEST_F(Resolve, RefusedOperationsAreForbiddenWithTheirCause) {
  // One operation for each verdict: a rename of bob's file by alice with the plain MEMBER role, a
  // new file with a refused extension, and an ordinary rename that must pass.
  const auto local = mapOf({update(TreeType::Local, 12, [](auto& n) { n.name = "renamed"; }),
                            addition(TreeType::Local, file(7000, std::nullopt, "notes", "md")),
                            update(TreeType::Local, 10, [](auto& n) { n.name = "mine"; })});
  const auto result = resolveLocal(local, tree());
  EXPECT_EQ(keysOf(result.allowedOperations), std::vector<ResourceKey>{10});
  ASSERT_EQ(keysOf(result.forbiddenOperations), (std::vector<ResourceKey>{12, 7000}));
  const auto& ownership = std::get<Operation>(result.forbiddenOperations.at(12));
  EXPECT_EQ(ownership.cause, ForbiddenCause::OWNERSHIP);
  // Compares the whole operation with its input plus the cause, so refusing it must not alter its
  // nodes or its diff.
  Operation expected = local.at(12);
  expected.cause = ForbiddenCause::OWNERSHIP;
  EXPECT_EQ(ownership, expected);
  EXPECT_EQ(std::get<Operation>(result.forbiddenOperations.at(7000)).cause, ForbiddenCause::UNALLOWED_EXTENSION);
  EXPECT_TRUE(logged(R"(forbiddenOperation : {"cause":"ownership","source":"local","type":"update"})"));
  EXPECT_TRUE(logged(R"(forbiddenOperation : {"cause":"unallowed_extension","source":"local","type":"add"})"));
  EXPECT_EQ(rightsCalls, 1);
}

TEST_F(Resolve, ForbiddenRemovalIsPairedWithAnAdditionAtItsPath) {
  // the locked folder deleted and created again; a locked file deleted and another renamed to its name
  auto lockedFile = file(14, std::nullopt, "x");
  lockedFile.is_locked = true;
  internalTree.addResource(lockedFile);
  internalTree.addResource(file(15, std::nullopt, "y"));
  auto recreated = folder(6000, std::nullopt, "Locked");
  // The path is set by hand because pairing looks for an addition at the removed item's path, not
  // for equal ids: the recreated folder is 6000, the locked one 3.
  recreated.relativePath = "/Locked";
  auto renamed = update(TreeType::Local, 15, [](auto& n) {
    n.name = "x";
    n.relativePath = "/x.txt";
  });
  const auto local = mapOf({addition(TreeType::Local, recreated), renamed, removal(TreeType::Local, 3),
                            removal(TreeType::Local, 14)});

  const auto result = resolveLocal(local, tree());
  // The recreated folder 6000 leaves the allowed list because it moves into the pair under key 3.
  // Rename 15 stays allowed, since it isn't an addition and so can't be paired with removal 14.
  EXPECT_EQ(keysOf(result.allowedOperations), std::vector<ResourceKey>{15});
  ASSERT_EQ(keysOf(result.forbiddenOperations), (std::vector<ResourceKey>{3, 14}));
  const auto* pair = std::get_if<OperationPair>(&result.forbiddenOperations.at(3));
  ASSERT_NE(pair, nullptr);
  EXPECT_EQ(pair->first.type, Type::REMOVE);
  EXPECT_EQ(pair->first.cause, ForbiddenCause::LOCKED);
  // The second half is the untouched addition; only the removal carries a cause.
  EXPECT_EQ(pair->second, local.at(6000));
  const auto* single = std::get_if<Operation>(&result.forbiddenOperations.at(14));
  ASSERT_NE(single, nullptr) << "the first allowed operation at the path is no addition";
  EXPECT_EQ(single->cause, ForbiddenCause::LOCKED);
}

TEST_F(Resolve, RolesAreAskedOnceAndOnlyWhenOwnershipMatters) {
  auto alsoTheirs = file(16, std::nullopt, "also");
  alsoTheirs.owner = ownedBy("bob");
  internalTree.addResource(alsoTheirs);
  // The items mix every kind of decision: 12 and 16 belong to bob and need the roles, 7000 and 10
  // don't, and 13 is refused for its locked parent whatever the roles are. The operations are
  // built once, before the loop. reset() then drops 16 from the kept tree, but its operation still
  // carries the node with its owner.
  const auto local = mapOf({removal(TreeType::Local, 12),
                            addition(TreeType::Local, file(7000, std::nullopt, "new", "pdf")),
                            update(TreeType::Local, 10, [](auto& n) { n.name = "mine"; }),
                            removal(TreeType::Local, 13),
                            update(TreeType::Local, 16, [](auto& n) { n.name = "renamed"; })});
  struct Case {
    const char* what;
    bool fail;
    std::vector<std::string> roles;
    std::vector<ResourceKey> allowed;
    std::vector<ResourceKey> forbidden;
    int calls;
  };
  // With the roles unavailable, 12 and 16 appear in neither list: they are not run, but not
  // reported as forbidden either. One call is expected in every row although two items need the
  // roles, so the answer, or the failure, is remembered for the whole resolution. ADMIN lifts the
  // ownership rule but not the lock on 13.
  const Case cases[] = {
      // another's file is left out of the pass; what needs no roles is decided as usual
      {"rights unavailable", true, {}, {7000, 10}, {13}, 1},
      {"admin", false, {"ADMIN"}, {12, 7000, 10, 16}, {13}, 1},
      {"member", false, {"MEMBER"}, {7000, 10}, {12, 13, 16}, 1},
  };
  for (const auto& c : cases) {
    reset();
    rightsFail = c.fail;
    roles = c.roles;
    const auto result = resolveLocal(local, tree());
    EXPECT_EQ(keysOf(result.allowedOperations), c.allowed) << c.what;
    EXPECT_EQ(keysOf(result.forbiddenOperations), c.forbidden) << c.what;
    EXPECT_EQ(rightsCalls, c.calls) << c.what;
  }

  reset();
  const auto own = mapOf({addition(TreeType::Local, file(7000, std::nullopt, "new", "pdf")),
                          update(TreeType::Local, 10, [](auto& n) { n.name = "mine"; })});
  EXPECT_EQ(resolveLocal(own, tree()).allowedOperations.size(), 2u);
  EXPECT_EQ(rightsCalls, 0) << "no request when no check needs the roles";
}

// ---- both sides, item by item

TEST_F(Resolve, RulesForAnItemChangedOnBothSides) {
  enum class Outcome { nothing, standard, conflicted };
  using Kinds = std::vector<std::pair<TreeType, Type>>;
  const auto L = TreeType::Local;
  const auto R = TreeType::Remote;
  // The operations are functions and not values, because update() and removal() read the kept
  // tree: they must run after reset() in the loop, not while the table is built.
  struct Case {
    const char* what;
    std::function<std::optional<Operation>()> local;
    std::function<std::optional<Operation>()> remote;
    Same same;
    Outcome outcome;
    Kinds kinds;          // standard: the sequence at the key
    std::string message;  // "" : none
    std::function<void(const Resolution&, const ResourceTree&)> check;
  };
  const auto rename = [](std::string name) { return [name](ResourceNode& n) { n.name = name; }; };
  const auto moveTo = [](std::int64_t parent) { return [parent](ResourceNode& n) { n.parent_id = parent; }; };
  const auto unchanged = [](const Resolution&, const ResourceTree& t) { EXPECT_EQ(t.find(10)->name, "f"); };
  // Serves both halves-kept cases: whichever side renamed and whichever moved, both steps must aim
  // at name "h" in folder 2.
  const auto renamedAndMoved = [](const Resolution& r, const ResourceTree& t) {
    EXPECT_EQ(t.find(10)->name, "f") << "the tree follows the tasks, not the resolution";
    const auto& steps = r.standardOperations.at(10);
    // Guards the index below. Inside a lambda a failed assertion leaves only the lambda, so the
    // loop over the cases goes on.
    ASSERT_EQ(steps.size(), 2u);
    for (const auto& step : steps) {
      EXPECT_EQ(step.from->name, "h");
      EXPECT_EQ(step.from->parent_id, 2);
    }
    EXPECT_EQ(steps[1].to->name, "h") << "the platform's half starts from the state the local step left";
  };
  const Case cases[] = {
      {"removed on both sides", [&] { return removal(L, 10); }, [&] { return removal(R, 10); }, Same::yes,
       Outcome::nothing, {}, "identical remove operations",
       [](const Resolution&, const ResourceTree& t) { EXPECT_EQ(t.find(10), nullptr); }},
      {"same rename and move on both sides",
       [&] { return update(L, 10, [](auto& n) { n.name = "h"; n.parent_id = 2; }); },
       [&] { return update(R, 10, [](auto& n) { n.name = "h"; n.parent_id = 2; }); }, Same::yes, Outcome::nothing, {},
       "identical update operations",
       [](const Resolution&, const ResourceTree& t) {
         EXPECT_EQ(t.find(10)->name, "h");
         EXPECT_EQ(t.parentOf(10)->id, 2);
       }},
      // Both halves are kept: the local item takes the platform's half, then the platform the
      // local half; both steps aim at the same end state.
      {"local rename, remote move", [&] { return update(L, 10, rename("h")); }, [&] { return update(R, 10, moveTo(2)); },
       Same::yes, Outcome::standard, {{R, Type::UPDATE}, {L, Type::UPDATE}}, "remote move vs local rename",
       renamedAndMoved},
      {"local move, remote rename", [&] { return update(L, 10, moveTo(2)); }, [&] { return update(R, 10, rename("h")); },
       Same::yes, Outcome::standard, {{R, Type::UPDATE}, {L, Type::UPDATE}}, "remote rename vs local move",
       renamedAndMoved},
      {"local move into a new local folder, remote rename", [&] { return update(L, 10, moveTo(9999)); },
       [&] { return update(R, 10, rename("h")); }, Same::yes, Outcome::conflicted, {}, "conflicted operation",
       unchanged},
      {"new version on both sides", [&] { return update(L, 11, [](auto& n) { n.localSize = 7; }); },
       [&] {
         return update(R, 11, [](auto& n) {
           n.size = 8;
           n.version = ResourceVersion{2, 3, nullptr};
         });
       },
       Same::yes, Outcome::conflicted, {}, "new file version on both sides",
       [](const Resolution& r, const ResourceTree& t) {
         // The local half is rebased on the platform's version {2, 3} in both of its nodes, while
         // the kept tree stays at {1, 0} until the conflict is settled.
         const auto& local = r.conflictedOperations.at(11).first;
         EXPECT_EQ(local.from->version, (ResourceVersion{2, 3, nullptr}));
         EXPECT_EQ(local.to->version, (ResourceVersion{2, 3, nullptr}));
         EXPECT_EQ(t.find(11)->version, (ResourceVersion{1, 0, nullptr})) << "the tree waits for the user";
       }},
      {"different content on both sides", [&] { return update(L, 10, [](auto& n) { n.localSize = 7; }); },
       [&] { return update(R, 10, [](auto& n) { n.size = 8; }); }, Same::yes, Outcome::conflicted, {},
       "conflicted operation", [&](const Resolution&, const ResourceTree& t) {
         EXPECT_EQ(sameCalls, 0) << "different sizes need no download";
         EXPECT_EQ(t.find(10)->size, 5);
       }},
      {"same size, different bytes", [&] { return update(L, 10, [](auto& n) { n.localSize = 8; }); },
       [&] { return update(R, 10, [](auto& n) { n.size = 8; }); }, Same::no, Outcome::conflicted, {},
       "conflicted operation", [&](const Resolution&, const ResourceTree&) { EXPECT_EQ(sameCalls, 1); }},
      {"comparison fails", [&] { return update(L, 10, [](auto& n) { n.localSize = 8; }); },
       [&] { return update(R, 10, [](auto& n) { n.size = 8; }); }, Same::throws, Outcome::conflicted, {},
       "conflicted operation", [&](const Resolution&, const ResourceTree&) { EXPECT_TRUE(logged("download failed")); }},
      {"same new content on both sides",
       [&] {
         return update(L, 10, [](auto& n) {
           n.localSize = 8;
           n.localModifiedAtNs = 1'900'000'000'000'000'000;
         });
       },
       [&] {
         return update(R, 10, [](auto& n) {
           n.size = 8;
           n.cloudfile_id = "cf-new";
           n.localSize = 0;
           n.localId = 0;
         });
       },
       Same::yes, Outcome::nothing, {}, "identical update operations",
       [](const Resolution&, const ResourceTree& t) {
         // The agreed record joins both sides: size and cloudfile_id come from the platform; local
         // size, identity and time come from the disk. The remote node has zeros in its local
         // fields, and copying it whole would lose the link to the local file.
         const auto& n = *t.find(10);
         EXPECT_EQ(n.size, 8);
         EXPECT_EQ(n.cloudfile_id, "cf-new");
         EXPECT_EQ(n.localSize, 8);
         EXPECT_EQ(n.localId, 1010);
         EXPECT_EQ(n.localModifiedAtNs, 1'900'000'000'000'000'000);
         EXPECT_EQ(n.relativePath, "/A/f.txt");
       }},
      // A download whose record was lost, then the platform moved and renamed the file: the
      // record takes the platform's content where the file is, and only the move comes down.
      {"local content is the platform's, moved and renamed there",
       [&] { return update(L, 10, [](auto& n) { n.localSize = 8; n.localModifiedAtNs = 1'900'000'000'000'000'000; }); },
       [&] {
         return update(R, 10, [](auto& n) {
           n.size = 8;
           n.cloudfile_id = "cf-new";
           n.name = "h";
           n.parent_id = 2;
         });
       },
       Same::yes, Outcome::standard, {{R, Type::UPDATE}}, "local content is the remote one -> remote rename/move",
       [&](const Resolution& r, const ResourceTree& t) {
         // The two updates differ in their fields, as the remote one also renames and moves, so
         // equal content has to be recognised separately, with one comparison. The agreement
         // settles the content, and the name and folder are left for a download-side step.
         EXPECT_EQ(sameCalls, 1);
         const auto& n = *t.find(10);
         EXPECT_EQ(n.name, "f") << "the record stays where the local file is";
         EXPECT_EQ(n.parent_id, 1);
         EXPECT_EQ(n.cloudfile_id, "cf-new");
         EXPECT_EQ(n.size, 8);
         EXPECT_EQ(n.localSize, 8);
         EXPECT_EQ(n.localModifiedAtNs, 1'900'000'000'000'000'000);
         const Operation& down = r.standardOperations.at(10).front();
         EXPECT_EQ(down.to, n) << "the move starts from the record the agreement wrote";
         EXPECT_EQ(down.from->name, "h");
         EXPECT_EQ(down.from->parent_id, 2);
       }},
      {"local content differs from the platform's, moved there", [&] { return update(L, 10, [](auto& n) { n.localSize = 8; }); },
       [&] { return update(R, 10, [](auto& n) { n.size = 8; n.parent_id = 2; }); }, Same::no, Outcome::conflicted, {},
       "conflicted operation", [&](const Resolution&, const ResourceTree& t) {
         EXPECT_EQ(sameCalls, 1);
         EXPECT_EQ(t.find(10)->size, 5);
       }},
      {"same rename but the local content changed too",
       [&] { return update(L, 10, [](auto& n) { n.name = "h"; n.localSize = 9; }); },
       [&] { return update(R, 10, rename("h")); }, Same::yes, Outcome::conflicted, {}, "conflicted operation", unchanged},
      {"local removal wins over a remote change", [&] { return removal(L, 10); },
       [&] { return update(R, 10, [](auto& n) { n.size = 9; }); }, Same::yes, Outcome::standard, {{L, Type::REMOVE}},
       "local deletion -> remote deletion", nullptr},
      {"local rename of an item removed remotely", [&] { return update(L, 10, rename("h")); },
       [&] { return removal(R, 10); }, Same::yes, Outcome::standard, {{L, Type::REVERT_UPDATE}, {R, Type::REMOVE}},
       "remote deletion -> local deletion", nullptr},
      {"local edit of an item removed remotely", [&] { return update(L, 10, [](auto& n) { n.localSize = 9; }); },
       [&] { return removal(R, 10); }, Same::yes, Outcome::conflicted, {}, "conflicted operation",
       [](const Resolution&, const ResourceTree& t) { EXPECT_NE(t.find(10), nullptr); }},
      {"different renames", [&] { return update(L, 10, rename("h")); }, [&] { return update(R, 10, rename("k")); },
       Same::yes, Outcome::conflicted, {}, "conflicted operation", unchanged},
      {"only local", [&] { return update(L, 10, rename("h")); }, [] { return std::optional<Operation>(); }, Same::yes,
       Outcome::standard, {{L, Type::UPDATE}}, "", unchanged},
      {"only remote", [] { return std::optional<Operation>(); }, [&] { return removal(R, 10); }, Same::yes,
       Outcome::standard, {{R, Type::REMOVE}}, "", unchanged},
  };

  // The order matters: the tree is restored first, then the scripted answer is set, and only then
  // are the operations built from the restored nodes.
  for (const auto& c : cases) {
    reset();
    same = c.same;
    const auto local = c.local();
    const auto remote = c.remote();
    OperationMap localOps, remoteOps;
    if (local) localOps.set(local->key(), *local);
    if (remote) remoteOps.set(remote->key(), *remote);
    // Every row has at least one side. With both present, the keys are equal, since both changes
    // are to the same kept item.
    const auto key = local ? local->key() : remote->key();

    const auto result = resolveAndRecord(localOps, remoteOps, tree(), "box");
    SCOPED_TRACE(c.what);
    EXPECT_TRUE(result.forbiddenOperations.empty());
    switch (c.outcome) {
      case Outcome::nothing:
        EXPECT_TRUE(result.standardOperations.empty());
        EXPECT_TRUE(result.conflictedOperations.empty());
        break;
      case Outcome::standard:
        ASSERT_EQ(keysOf(result.standardOperations), std::vector<ResourceKey>{key});
        EXPECT_EQ(kindsOf(result.standardOperations.at(key)), c.kinds);
        EXPECT_TRUE(result.conflictedOperations.empty());
        break;
      case Outcome::conflicted: {
        EXPECT_TRUE(result.standardOperations.empty());
        ASSERT_EQ(keysOf(result.conflictedOperations), std::vector<ResourceKey>{key});
        const auto& [first, second] = result.conflictedOperations.at(key);
        // The local operation always comes first in the pair. Only its source is compared, because
        // a version conflict rewrites its version; the remote one must come back unchanged.
        EXPECT_EQ(first.source, L);
        EXPECT_EQ(second, *remote);
        break;
      }
    }
    // The text up to the id matches only lines about one item. The summary line starts with the
    // counts, so it doesn't break the cases that expect no message.
    if (c.message.empty()) EXPECT_FALSE(logged(R"(resolveOperations : {"id":)"));
    else EXPECT_TRUE(logged(R"(resolveOperations : {"id":)" + std::to_string(key) + "} : " + c.message));
    // Empty for rows that pass nullptr. The tree is read again here, so the check sees the
    // recorded agreements.
    if (c.check) c.check(result, tree());
  }
}

TEST_F(Resolve, ItemsCreatedOnBothSidesAtOnePath) {
  using Make = std::function<ResourceNode(std::int64_t id, bool local)>;
  // The two sides describe one file in their own terms: parent 1001 is folder 1's local identity,
  // and each side fills only its own size. The shared path is what lets them be matched.
  const Make newFile = [](std::int64_t id, bool local) {
    auto n = file(id, local ? 1001 : 1, "new");  // a new local item names its folder by local identity
    n.relativePath = "/A/new.txt";
    n.localSize = local ? 8 : 0;
    n.size = local ? 0 : 8;
    n.localId = local ? id : 0;
    return n;
  };
  const Make emptyFile = [&](std::int64_t id, bool local) {
    auto n = newFile(id, local);
    n.size = n.localSize = 0;
    return n;
  };
  const Make newFolder = [](std::int64_t id, bool local) {
    auto n = folder(id, local ? 1001 : 1, "new");
    n.relativePath = "/A/new";
    n.localId = local ? id : 0;
    return n;
  };
  // Only the remote size changes, to 9 against the local 8, which settles the conflict with no
  // comparison.
  const Make otherSize = [&](std::int64_t id, bool local) {
    auto n = newFile(id, local);
    if (!local) n.size = 9;
    return n;
  };
  struct Case {
    const char* what;
    Make local;
    Make remote;
    Same same;
    bool agreed;
    int sameCalls;
  };
  // The scripted answer is set against the expected outcome wherever no comparison may happen: two
  // empty files and two folders agree although the answer is "no", and files of different sizes
  // conflict although it is "yes". A folder and a file without extension share the path "/A/new"
  // and still conflict.
  const Case cases[] = {
      {"same bytes", newFile, newFile, Same::yes, true, 1},
      {"different bytes", newFile, newFile, Same::no, false, 1},
      {"comparison fails", newFile, newFile, Same::throws, false, 1},
      {"different sizes", newFile, otherSize, Same::yes, false, 0},
      {"both empty", emptyFile, emptyFile, Same::no, true, 0},
      {"both folders", newFolder, newFolder, Same::no, true, 0},
      {"folder and file", newFolder, [&](std::int64_t id, bool local) {
         auto n = newFile(id, local);
         n.name = "new";
         n.ext = "";
         n.relativePath = "/A/new";
         return n;
       }, Same::yes, false, 0},
  };
  for (const auto& c : cases) {
    reset();
    same = c.same;
    // Local id 900 and platform id 77 name the same new item; the outcome is filed under 77 in
    // either case.
    const auto localAdd = addition(TreeType::Local, c.local(900, true));
    const auto remoteAdd = addition(TreeType::Remote, c.remote(77, false));
    const auto result = resolveAndRecord(mapOf({localAdd}), mapOf({remoteAdd}), tree(), "box");
    SCOPED_TRACE(c.what);
    EXPECT_TRUE(result.standardOperations.empty()) << "the local addition is withdrawn";
    EXPECT_EQ(sameCalls, c.sameCalls);
    const auto after = tree();
    if (c.agreed) {
      EXPECT_TRUE(result.conflictedOperations.empty());
      ASSERT_NE(after.find(77), nullptr);
      // The new record has the platform's id and the local identity 900, so the next local scan
      // recognises the file instead of adding it again. Its parent is platform folder 1, not the
      // local 1001 the addition named.
      EXPECT_EQ(after.find(77)->localId, 900);
      EXPECT_EQ(after.find(77)->localSize, localAdd.from->localSize);
      EXPECT_EQ(after.find(77)->relativePath, localAdd.from->relativePath);
      EXPECT_EQ(after.parentOf(77)->id, 1);
      EXPECT_TRUE(logged(R"(resolveOperations : {"id":77} : identical ADD on both sides)"));
    } else {
      ASSERT_EQ(keysOf(result.conflictedOperations), std::vector<ResourceKey>{77});
      EXPECT_EQ(result.conflictedOperations.at(77), (OperationPair{localAdd, remoteAdd}));
      EXPECT_EQ(after.find(77), nullptr);
      EXPECT_TRUE(logged(R"(resolveOperations : {"id":77} : conflicted ADD on both sides)"));
    }
  }
}

// Reconciliation itself reads no bytes: it lists the pairs only bytes can tell apart, and
// decides on the answers it is handed, so the same inputs give the same result with no I/O.
TEST_F(Resolve, ByteComparisonAnswersAreHandedToReconciliation) {
  const auto internal = tree();
  // Sets both sizes so one helper serves both sides; the diff then depends on the source that
  // update() is given.
  const auto sized = [](std::int64_t size) {
    return [size](ResourceNode& n) {
      n.localSize = size;
      n.size = size;
    };
  };
  // 10: new content of one size on both sides; 11 (versioned): different sizes; 77 + 900: a
  // file added on both sides at one path; 78 + 901: an empty file added on both sides.
  auto addedHere = file(900, 1, "new");
  addedHere.relativePath = "/A/new.txt";
  addedHere.localSize = 8;
  auto addedThere = file(77, 1, "new");
  addedThere.relativePath = "/A/new.txt";
  addedThere.size = 8;
  addedThere.localId = 0;
  auto emptyHere = file(901, 1, "empty");
  emptyHere.relativePath = "/A/empty.txt";
  emptyHere.localSize = 0;
  auto emptyThere = file(78, 1, "empty");
  emptyThere.relativePath = "/A/empty.txt";
  emptyThere.size = 0;
  emptyThere.localId = 0;
  const auto local = mapOf({update(TreeType::Local, 10, sized(8)), update(TreeType::Local, 11, sized(7)),
                            addition(TreeType::Local, addedHere), addition(TreeType::Local, emptyHere)});
  const auto remote = mapOf({update(TreeType::Remote, 10, sized(8)), update(TreeType::Remote, 11, sized(9)),
                             addition(TreeType::Remote, addedThere), addition(TreeType::Remote, emptyThere)});
  // Roles are absent here, which is enough because none of these operations needs them.
  const LocalResolution allowed = resolveLocalOperations(local, internal, BoxRights{"alice", std::nullopt});
  ASSERT_EQ(allowed.allowedOperations.size(), 4u);

  // Only pairs where sizes match and are not zero are listed. Item 10 has 8 on both sides and 77
  // matches local 900 with 8 and 8, while 11 has 7 against 9 and the empty pair needs no reading.
  // Each key is the one its answer must be given under.
  const auto candidates = sameBytesCandidates(allowed.allowedOperations, remote);
  std::vector<ResourceKey> keys;
  for (const auto& candidate : candidates) keys.push_back(candidate.key);
  EXPECT_EQ(keys, (std::vector<ResourceKey>{10, 77})) << "different sizes and empty files need no bytes";
  EXPECT_EQ(candidates.at(1).local.id, 900);
  EXPECT_EQ(candidates.at(1).remote.id, 77);

  struct Case {
    IdenticalContents identical;
    std::vector<ResourceKey> conflicted;
    std::size_t agreements;
  };
  // Each key reported as identical moves from the conflicts to the agreements: none gives 1
  // agreement (the empty pair), {10} gives 2 and {10, 77} gives 3. Item 11 stays in conflict in
  // each row.
  const Case cases[] = {
      {{}, {10, 11, 77}, 1},        // only the empty files agree
      {{10}, {11, 77}, 2},
      {{10, 77}, {11}, 3},
  };
  for (const auto& c : cases) {
    const Resolution result = resolveOperations(allowed, remote, internal, "box", c.identical);
    EXPECT_EQ(keysOf(result.conflictedOperations), c.conflicted);
    EXPECT_EQ(result.agreements.size(), c.agreements);
    EXPECT_TRUE(result.standardOperations.empty()) << "the local additions are withdrawn";
  }
  // Nothing here goes through reads(), so a count above zero would mean that a decision step had
  // reached for outside data.
  EXPECT_EQ(rightsCalls + sameCalls, 0);
}

// A pass that stopped after creating a folder with a file on both sides, before recording
// them, finds everything agreed on the next pass.
TEST_F(Resolve, InterruptedPassConvergesOnAFolderAndItsContents) {
  auto localFolder = folder(800, std::nullopt, "N");
  localFolder.localId = 800;
  localFolder.relativePath = "/N";
  // Inside each side the file names its folder by that side's own id, 800 here and 300 on the
  // platform. The match has to translate one into the other through the path.
  auto localFile = file(801, 800, "x");
  localFile.localId = 801;
  localFile.localSize = 3;
  localFile.relativePath = "/N/x.txt";
  auto remoteFolder = folder(300, std::nullopt, "N");
  remoteFolder.localId = 0;
  remoteFolder.relativePath = "/N";
  auto remoteFile = file(301, 300, "x");
  remoteFile.size = 3;
  remoteFile.localId = remoteFile.localSize = 0;
  remoteFile.relativePath = "/N/x.txt";

  const auto result = resolveAndRecord(
      mapOf({addition(TreeType::Local, localFolder), addition(TreeType::Local, localFile)}),
      mapOf({addition(TreeType::Remote, remoteFolder), addition(TreeType::Remote, remoteFile)}), tree(), "box");
  EXPECT_TRUE(result.standardOperations.empty());
  EXPECT_TRUE(result.conflictedOperations.empty());
  const auto after = tree();
  ASSERT_NE(after.find(301), nullptr);
  // Folder 300 wasn't in the kept tree before this pass. File 301 can be recorded because its
  // folder is agreed in the same resolution; without that, the result would be the conflict shown
  // in the next test.
  EXPECT_EQ(after.parentOf(301)->id, 300);
  EXPECT_EQ(after.find(300)->localId, 800);
  EXPECT_EQ(after.find(301)->localId, 801);
  EXPECT_EQ(after.find(301)->relativePath, "/N/x.txt");
}

TEST_F(Resolve, AnAgreementThatCannotBeRecordedIsAConflict) {
  // the platform's file sits in a folder the internal tree does not know
  auto localFile = file(801, 800, "x");
  localFile.localId = 801;
  localFile.relativePath = "/N/x.txt";
  auto remoteFile = file(301, 300, "x");
  remoteFile.relativePath = "/N/x.txt";
  // No addition for folder 300 is passed on either side, so a record for 301 would have no parent.
  // The resolution itself must find this out, as recording receives only the agreements and could
  // no longer turn one into a conflict.
  const auto result = resolveAndRecord(mapOf({addition(TreeType::Local, localFile)}),
                                                   mapOf({addition(TreeType::Remote, remoteFile)}), tree(), "box");
  EXPECT_EQ(keysOf(result.conflictedOperations), std::vector<ResourceKey>{301});
  EXPECT_TRUE(result.standardOperations.empty());
  EXPECT_EQ(tree().find(301), nullptr);
}

TEST_F(Resolve, StandardOperationsRunLocalKeysFirstThenRemoteOnes) {
  auto newLocal = file(900, 1, "new");
  newLocal.relativePath = "/A/new.txt";
  auto newRemote = file(77, 2, "other");
  newRemote.relativePath = "/B/other.txt";
  const auto local = mapOf({addition(TreeType::Local, newLocal), update(TreeType::Local, 10, [](auto& n) { n.name = "h"; }),
                            removal(TreeType::Local, 11), addition(TreeType::Local, file(901, std::nullopt, "bad", "md"))});
  const auto remote = mapOf({addition(TreeType::Remote, newRemote),
                             update(TreeType::Remote, 10, [](auto& n) { n.parent_id = 2; }),
                             update(TreeType::Remote, 2, [](auto& n) { n.name = "B2"; })});

  const auto result = resolveAndRecord(local, remote, tree(), "box");
  // Local keys come first in their own order, without the refused 901, then the remote keys not
  // placed yet. Item 10 is changed on both sides and keeps its local place, ahead of 77 and 2.
  EXPECT_EQ(keysOf(result.standardOperations), (std::vector<ResourceKey>{900, 10, 11, 77, 2}));
  EXPECT_EQ(result.standardOperations.at(10).size(), 2u);  // local rename and remote move, both kept
  EXPECT_EQ(keysOf(result.forbiddenOperations), std::vector<ResourceKey>{901});
  // The count of 5 is of keys, not steps: item 10 counts once although it holds two operations.
  EXPECT_EQ(loggedCount(R"(resolveOperations : {"conflictedOperations":0,"forbiddenOperations":1,"standardOperations":5})"),
            1u);
}

TEST_F(Resolve, LocalOperationsAfterAnUnlockReplaceTheBoxsForbiddenOnes) {
  namespace fs = std::filesystem;
  // mkdtemp replaces the six X characters in place, so the template must end with them and live in
  // a writable string. After the call, "documents" holds the real directory.
  std::string documents = (fs::temp_directory_path() / "sync-resolution-XXXXXX").string();
  ASSERT_NE(::mkdtemp(documents.data()), nullptr);
  const BoxFolders folders([this](const std::string& id) { return state.boxName(id); }, documents);
  const auto root = folders.boxFolder("box");
  // The folder must exist first, because opening a stream for writing doesn't create directories.
  fs::create_directories(root);
  // The temporary streams close at the end of each statement, so both files are fully written
  // before the scan.
  std::ofstream(root + "/notes.md") << "text";
  std::ofstream(root + "/ok.pdf") << "%PDF";

  // the internal tree knows one locked file, gone from the disk
  BoxState box = *state.getBox("box");
  auto locked = file(20, std::nullopt, "locked", "pdf");
  locked.is_locked = true;
  locked.localId = 424242;
  box.tree = ResourceTree::fromList({locked});
  state.setBox("box", box);
  BoxOperations previous;
  // Must come after the new tree is set, as update() looks up item 20 there.
  const auto conflictLocal = update(TreeType::Local, 20, [](auto& n) { n.name = "l2"; });
  const auto conflictRemote = update(TreeType::Remote, 20, [](auto& n) { n.name = "l3"; });
  previous.conflicted.set(20, OperationPair{conflictLocal, conflictRemote});
  // Key 99 matches nothing in this test's tree or on disk, so it shows whether old forbidden
  // entries are replaced or merely added to.
  previous.forbidden.set(99, conflictLocal);
  previous.exceptions.push_back(FailureRecord{"Error", "old", json::object()});
  state.setBoxOperations("box", previous);

  const RemoteResources resources;
  // These are built in dependency order, each from those before it, and the builder comes last so
  // that it is destroyed first.
  const RemoteTree remoteTree(stopCheckOf(state), resources);
  KeptState kept(state);
  const SphereRights rights(kept, resources);
  const OperationsBuilder builder(kept, folders, remoteTree, rights, resources);
  const auto result = builder.buildLocalOperations("box", context);

  ASSERT_EQ(result.allowedOperations.size(), 1u);
  // The key of a scanned file comes from the disk and can't be known in advance, so the test takes
  // the sole entry and checks its name.
  EXPECT_EQ(result.allowedOperations.begin()->second.from->fileName(), "ok.pdf");
  // One is the removal of locked file 20, which is missing from the disk; the other is notes.md,
  // refused for its extension.
  ASSERT_EQ(result.forbiddenOperations.size(), 2u);
  EXPECT_TRUE(result.forbiddenOperations.contains(20));
  EXPECT_EQ(std::get<Operation>(result.forbiddenOperations.at(20)).cause, ForbiddenCause::LOCKED);
  const auto stored = state.getBoxOperations("box");
  ASSERT_TRUE(stored);
  // A local-only build has no remote side to judge conflicts by, so the stored ones must survive.
  // Forbidden operations and exceptions are replaced by this run's results, which drops key 99 and
  // the old failure.
  EXPECT_EQ(stored->conflicted, previous.conflicted);
  EXPECT_EQ(stored->forbidden, result.forbiddenOperations);
  EXPECT_TRUE(stored->exceptions.empty());
  EXPECT_TRUE(logged("buildLocalOperations : Creating diff from local"));
  EXPECT_TRUE(logged("buildLocalOperations : Processing sync operations"));
  // The one node is still the locked file: neither its absence on disk nor the new ok.pdf is
  // recorded, since building only plans the work.
  EXPECT_EQ(tree().size(), 1u) << "the local side alone changes no tree";
  fs::remove_all(documents);
}

}  // namespace
}  // namespace tessary::sync
