/*
 * Exercises the in-memory sync state and two classes that work through it: KeptState, which begins
 * and ends passes, and InternalTree, which edits the resource tree of a box. Both are built on a
 * SyncState that the test owns, so a test acts through the wrapper and then reads the result back
 * from the state itself. The pass test depends on the order of its calls: put the box, apply what
 * comes before the pass, begin, apply what comes during it, end.
 */
#include <gtest/gtest.h>

#include "core/failure.hpp"
#include "core/sync/state/internal_tree.hpp"
#include "core/sync/state/kept_state.hpp"
#include "core/sync/state/sync_state.hpp"

namespace tessary::sync {
namespace {

// The box id goes into the node as its sphere external id, and InternalTree picks the target box
// from there. localId is kept apart from id (1 gives 101), so the two cannot be mistaken for each
// other.
ResourceNode item(std::int64_t id, std::optional<std::int64_t> parent, std::string name, const std::string& box,
                  BoxResourceType type = BoxResourceType::BOX_FILE) {
  ResourceNode n;
  n.id = id;
  n.parent_id = parent;
  n.name = std::move(name);
  n.type = type;
  n.localId = id + 100;
  n.setSphereExternalId(box);
  return n;
}

// The defaults describe a box at rest with an empty tree, so a test names a status or mode just
// where it matters.
BoxState box(std::string name, SyncStatus status = SyncStatus::SYNCED, SyncMode mode = SyncMode::AUTO) {
  BoxState b;
  b.name = std::move(name);
  b.status = status;
  b.mode = mode;
  return b;
}

TEST(SyncStateAccessors, ReadsAreDeepCopies) {
  SyncState state;
  auto first = box("One");
  first.tree.edit().add(item(1, std::nullopt, "a", "one"));
  state.setBox("one", first);

  auto copy = state.getBox("one");
  ASSERT_TRUE(copy);
  copy->name = "changed";
  // This edit goes to the copy from getBox, the removal below to the one from getBoxes. If either
  // shared its tree with the state, the stored size of 1 would become 2 or 0.
  copy->tree.edit().add(item(2, std::nullopt, "b", "one"));
  auto all = state.getBoxes();
  all.at("one").status = SyncStatus::ERROR;
  all.at("one").tree.edit().remove(1);

  const auto stored = state.getBox("one");
  EXPECT_EQ(stored->name, "One");
  EXPECT_EQ(stored->status, SyncStatus::SYNCED);
  EXPECT_EQ(stored->tree->size(), 1u);
  EXPECT_FALSE(state.getBox("unknown"));

  BoxOperations operations;
  operations.exceptions.push_back({"Error", "boom", {}});
  state.setBoxOperations("one", operations);
  auto ops = state.getBoxOperations("one");
  ops->exceptions.clear();
  // The cleared list belonged to the caller's copy, so a fresh read still finds the one stored
  // entry.
  EXPECT_EQ(state.getBoxOperations("one")->exceptions.size(), 1u);
  state.resetBoxOperations("one");
  EXPECT_EQ(state.getBoxOperations("one")->errorCount(), 0u);
}

TEST(SyncStateAccessors, BoxesKeepTheirFirstOrderWhenReplaced) {
  SyncState state;
  state.setBox("b", box("B"));
  state.setBox("a", box("A"));
  // "b" already holds the first place. Replacing it changes the contents but not the position,
  // where a sorted map would put "a" first.
  state.setBox("b", box("B2"));
  std::vector<std::string> order;
  for (const auto& [id, b] : state.getBoxes()) order.push_back(id + ":" + b.name);
  EXPECT_EQ(order, (std::vector<std::string>{"b:B2", "a:A"}));
}

TEST(SyncStateAccessors, ProcessCountersNeverGoBelowZero) {
  struct Case {
    std::int64_t start;
    int increments;
    int decrements;
    std::int64_t expected;
  };
  // The floor works in both directions. 3 with five decrements stops at 0, and a stored -4 counts
  // as 0, so one increment gives 1 and not -3.
  for (const auto& c : std::vector<Case>{{0, 0, 1, 0}, {0, 2, 1, 1}, {3, 0, 5, 0}, {-4, 0, 1, 0}, {-4, 1, 0, 1}}) {
    SyncState state;
    auto b = box("X");
    // The start value goes in with the whole box, because counting stops at zero and could not
    // produce the negative starts.
    b.processCounter = c.start;
    state.setBox("x", b);
    for (int i = 0; i < c.increments; ++i) state.incrementProcessCounterForBox("x");
    for (int i = 0; i < c.decrements; ++i) state.decrementProcessCounterForBox("x");
    EXPECT_EQ(state.getBox("x")->processCounter, c.expected) << c.start << " +" << c.increments << " -" << c.decrements;
  }
  SyncState empty;
  empty.incrementProcessCounterForBox("missing");  // no box: nothing to count
  EXPECT_FALSE(empty.getBox("missing"));
}

TEST(SyncStateAccessors, UnsyncBoxesCancelsRunningPassesAndTurnsEveryBoxOff) {
  SyncState state;
  state.setBox("running", box("R", SyncStatus::IN_PROGRESS, SyncMode::FORCED));
  state.setBox("synced", box("S", SyncStatus::SYNCED, SyncMode::AUTO));
  state.setBox("failed", box("F", SyncStatus::ERROR, SyncMode::FORCED));
  // The new mode depends on the status before the call: the IN_PROGRESS box gets
  // CANCELLATION_REQUESTED, while the failed box keeps FORCED although it had the same mode.
  state.unsyncBoxes();
  const auto boxes = state.getBoxes();
  EXPECT_EQ(boxes.at("running").mode, SyncMode::CANCELLATION_REQUESTED);
  EXPECT_EQ(boxes.at("synced").mode, SyncMode::AUTO);
  EXPECT_EQ(boxes.at("failed").mode, SyncMode::FORCED);
  for (const auto& [id, b] : boxes) EXPECT_EQ(b.status, SyncStatus::UNSYNCED) << id;
}

// A pass's first and last writes decide with the box as it is at that moment: a switch-off
// or a pause that landed before them wins, and a change met during the pass starts it again.
TEST(KeptStateIntents, APassBeginsAndEndsWithTheBoxAsItIsThen) {
  // switchedOff and paused are applied before beginPass; switchedOffWhileRunning and madeDirty
  // between beginPass and endPass.
  enum class Before { nothing, switchedOff, switchedOffWhileRunning, paused, madeDirty };
  struct Case {
    const char* what;
    Before before;
    bool errors;
    PassStart start;
    std::optional<PassEnd> end;  // none: the pass never ran
    SyncStatus status;
    SyncMode mode;
    bool dirty;
  };
  // A start refused by the pause leaves the box SYNCED but dirty, so the need for a pass is not
  // lost. A change during the pass leaves it IN_PROGRESS, FORCED and dirty instead of SYNCED.
  const Case cases[] = {
      {"clean pass", Before::nothing, false, PassStart::started, PassEnd::finished, SyncStatus::SYNCED, SyncMode::AUTO, false},
      {"pass leaving entries", Before::nothing, true, PassStart::started, PassEnd::finished, SyncStatus::ERROR, SyncMode::AUTO, false},
      {"switched off before", Before::switchedOff, false, PassStart::switchedOff, std::nullopt, SyncStatus::UNSYNCED, SyncMode::AUTO, false},
      {"switched off while running", Before::switchedOffWhileRunning, false, PassStart::started, PassEnd::cancelled, SyncStatus::UNSYNCED, SyncMode::AUTO, false},
      {"paused before", Before::paused, false, PassStart::paused, std::nullopt, SyncStatus::SYNCED, SyncMode::AUTO, true},
      {"changed while running", Before::madeDirty, false, PassStart::started, PassEnd::dirty, SyncStatus::IN_PROGRESS, SyncMode::FORCED, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SyncState state;
    KeptState kept(state);
    kept.putBox("b", box("Box"));
    if (c.before == Before::switchedOff) kept.switchOff("b");
    if (c.before == Before::paused) kept.pause(true);
    const PassStart start = kept.beginPass("b");
    EXPECT_EQ(start, c.start);
    // The pass has begun here, so endPass has to notice the switch-off: it answers cancelled and
    // leaves UNSYNCED in place instead of writing SYNCED over it.
    if (c.before == Before::switchedOffWhileRunning) {
      EXPECT_TRUE(kept.switchOff("b"));
    }
    if (c.before == Before::madeDirty) kept.markDirty("b");
    if (c.end) {
      BoxOperations found;
      if (c.errors) found.exceptions.push_back(FailureRecord{"Error", "failed", nlohmann::json::object()});
      EXPECT_EQ(kept.endPass("b", found), *c.end);
      // Errors are stored when the pass finished, not when it was cancelled or must run again.
      // value_or makes a box without stored operations count as 0 errors.
      EXPECT_EQ(state.getBoxOperations("b").value_or(BoxOperations{}).errorCount(),
                c.errors && *c.end == PassEnd::finished ? 1u : 0u);
    }
    const BoxState after = *state.getBox("b");
    EXPECT_EQ(after.status, c.status);
    EXPECT_EQ(after.mode, c.mode);
    EXPECT_EQ(after.dirty, c.dirty);
  }
  SyncState state;
  KeptState kept(state);
  // A box that was not put has no state to decide with, so beginPass throws instead of answering
  // with a PassStart.
  EXPECT_THROW(kept.beginPass("none"), StateError);
}

TEST(SyncStateAccessors, ListenerHearsEveryChange) {
  SyncState state;
  int changes = 0;
  state.setChangeListener([&] { ++changes; });
  state.setBox("x", box("X"));
  // Operations count as a change for the listener too, and unsyncBoxes on this one box reports
  // once, so the four calls give 4.
  state.setBoxOperations("x", {});
  state.updateBox("x", [](BoxState& b) { b.dirty = true; });
  state.unsyncBoxes();
  EXPECT_EQ(changes, 4);
}

// Gives each test two empty boxes, so an edit meant for one can be checked against the other.
// state must stay declared before internal, which is built from it, because members are
// constructed in declaration order.
class InternalTreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    state.setBox("one", box("One"));
    state.setBox("two", box("Two"));
  }
  SyncState state;
  InternalTree internal{state};
};

TEST_F(InternalTreeTest, OperationsChangeTheStoredTree) {
  EXPECT_TRUE(internal.addResource(item(1, std::nullopt, "Docs", "one", BoxResourceType::BOX_DIR)));
  EXPECT_TRUE(internal.addResource(item(2, 1, "a", "one")));
  // False says that id 2 was already there, not that nothing happened: the node is replaced, as
  // the path ending in a2 shows.
  EXPECT_FALSE(internal.addResource(item(2, 1, "a2", "one")));
  EXPECT_EQ(state.getBox("one")->tree->find(2)->relativePath, "/Docs/a2");

  EXPECT_TRUE(internal.updateResource(item(1, std::nullopt, "Papers", "one", BoxResourceType::BOX_DIR)));
  // Only the folder was passed to the update, yet the path of its child follows the new name.
  EXPECT_EQ(internal.snapshotInternalTree("one")->find(2)->relativePath, "/Papers/a2");

  // The helper makes this node a BOX_FILE while the stored one is a folder. Removal still finds it
  // and takes child 2 along.
  internal.removeResource(item(1, std::nullopt, "Papers", "one"));
  EXPECT_TRUE(state.getBox("one")->tree->empty());
  EXPECT_TRUE(state.getBox("two")->tree->empty());

  internal.addResources({item(5, std::nullopt, "x", "two"), item(6, std::nullopt, "y", "two")});
  EXPECT_EQ(state.getBox("two")->tree->size(), 2u);
  internal.resetTree("two");
  EXPECT_TRUE(state.getBox("two")->tree->empty());
}

// A pass reads the tree where the state keeps it: what it holds stays as it was while the box
// changes, and once it lets go, changes go back to the kept tree without copying it.
TEST_F(InternalTreeTest, ASnapshotStaysAsItWasAndCostsNoCopyOnceLetGo) {
  internal.addResource(item(1, std::nullopt, "Docs", "one", BoxResourceType::BOX_DIR));
  auto snapshot = internal.snapshotInternalTree("one");
  internal.addResource(item(2, 1, "a", "one"));
  internal.removeResource(item(1, std::nullopt, "Docs", "one"));
  EXPECT_EQ(snapshot->size(), 1u);
  EXPECT_EQ(snapshot->find(1)->relativePath, "/Docs");
  EXPECT_TRUE(state.getBox("one")->tree->empty());

  // Letting go has to come before the next add. While the snapshot is held, an edit must leave its
  // tree alone and so cannot work in place.
  snapshot.reset();
  const ResourceTree* kept = nullptr;
  // The address is taken for comparison only. Finding the same one after the add shows that the
  // stored tree object was edited, not swapped for a changed copy.
  state.readBox("one", [&](const BoxState& b) { kept = &*b.tree; });
  internal.addResource(item(3, std::nullopt, "b", "one"));
  state.readBox("one", [&](const BoxState& b) { EXPECT_EQ(&*b.tree, kept) << "changed in place"; });
  EXPECT_EQ(internal.snapshotInternalTree("one")->size(), 1u);
}

TEST_F(InternalTreeTest, BatchesMixingBoxesAreRefusedWholly) {
  try {
    // The first item alone would be accepted. Both trees must still be empty afterwards, so no
    // part of a refused batch may remain.
    internal.addResources({item(1, std::nullopt, "a", "one"), item(2, std::nullopt, "b", "two")});
    FAIL() << "expected a failure";
  } catch (const Failure& failure) {
    // The text is compared letter by letter, spelling included, so a change to the message in the
    // code has to be made here as well.
    EXPECT_STREQ(failure.what(), "resources should belong to the same box but external ids are diffrent");
  }
  EXPECT_TRUE(state.getBox("one")->tree->empty());
  EXPECT_TRUE(state.getBox("two")->tree->empty());
}

TEST_F(InternalTreeTest, BoxWithoutStateFailsWithStateError) {
  try {
    internal.addResource(item(1, std::nullopt, "a", "ghost"));
    FAIL() << "expected StateError";
  } catch (const StateError& error) {
    // The error carries the id that was looked up and the state key, which lets a caller tell
    // which box has no state.
    EXPECT_EQ(error.data()["externalId"], "ghost");
    EXPECT_EQ(error.data()["stateKey"], "boxes");
  }
  EXPECT_THROW(internal.snapshotInternalTree("ghost"), StateError);
}

TEST_F(InternalTreeTest, WithRelativePathUsesTheInternalParentOrTheTop) {
  internal.addResource(item(1, std::nullopt, "Docs", "one", BoxResourceType::BOX_DIR));
  auto file = item(9, 1, "report", "one");
  file.ext = "pdf";
  // The path given with the node is ignored. The result is built from the parent's path, the name
  // and the extension: "/Docs", "report" and "pdf" give "/Docs/report.pdf".
  file.relativePath = "/wrong";
  EXPECT_EQ(internal.withRelativePath(file, "one").relativePath, "/Docs/report.pdf");
  // Neither 77 nor the 0 used below is the id of a node in the tree, so the file is placed at the
  // top instead of causing a failure.
  file.parent_id = 77;
  EXPECT_EQ(internal.withRelativePath(file, "one").relativePath, "/report.pdf");
  file.parent_id = 0;
  EXPECT_EQ(internal.withRelativePath(file, "one").relativePath, "/report.pdf");
}

}  // namespace
}  // namespace tessary::sync
