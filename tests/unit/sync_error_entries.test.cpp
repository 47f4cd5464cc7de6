// The errors screen's entries as the engine builds them from a box's unsettled operations: which
// entry each refused change, conflict and failure becomes, its id, where its path and name come
// from, and what each choice carries out.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/sync/errors/sync_error_entries.hpp"
#include "core/sync/model/resource_node_json.hpp"
#include "support/sync_nodes.hpp"

namespace tessary::sync {
namespace {

using nlohmann::json;
using test_support::file;
using test_support::folder;
using test_support::ownedBy;

// The node comes in by value, so a shared constant such as kRecorded stays as it is. Only
// relativePath is set: name, ext and parent_id are not derived from it, so each caller has to keep
// them in agreement with the path by hand.
ResourceNode at(ResourceNode node, const std::string& path) {
  node.relativePath = path;
  return node;
}

// The item as recorded (/Docs/report.pdf, id 7) and as the user changed it.
const ResourceNode kRecorded = at(file(7, 1, "report", "pdf"), "/Docs/report.pdf");

ResourceNode changed(const std::function<void(ResourceNode&)>& change) {
  ResourceNode node = kRecorded;
  change(node);
  return node;
}

// `from` is the item as the source tree now has it and `to` is the item as recorded. The direction
// matters to the expectations: for a refused rename from /Docs/renamed.pdf to the recorded
// /Docs/report.pdf, the entry shows /Docs/report.pdf.
Operation update(TreeType source, ResourceNode from, ResourceNode to, std::vector<ResourceField> diff,
                 std::optional<ForbiddenCause> cause = std::nullopt) {
  return {source, OperationType::UPDATE, std::move(from), std::move(to), std::move(diff), cause};
}
// The recorded side is fixed to kRecorded, so `from` should be built from the same item to keep id
// 7 on both sides. Conflicts leave out the cause; refusals pass one, and it helps to choose the
// entry.
Operation localUpdate(ResourceNode from, std::vector<ResourceField> diff, std::optional<ForbiddenCause> cause = {}) {
  return update(TreeType::Local, std::move(from), kRecorded, std::move(diff), cause);
}
// A removal has only a `to`, the recorded item that is gone from the local side. With no `from`,
// the id, path and name that an entry shows can come from nowhere else.
Operation removal(ResourceNode to, std::optional<ForbiddenCause> cause = {}) {
  return {TreeType::Local, OperationType::REMOVE, std::nullopt, std::move(to), std::nullopt, cause};
}
// The mirror of a removal: only `from` is filled, because nothing is recorded yet for a new item.
// The source is a parameter since creation conflicts need one addition from each side.
Operation addition(TreeType source, ResourceNode from, std::optional<ForbiddenCause> cause = {}) {
  return {source, OperationType::ADD, std::move(from), std::nullopt, std::nullopt, cause};
}

// The key is 7 whatever item the operation holds. Cases with the folder 4 or the new file 5001
// still expect "4_forbidden" and "5001_forbidden", which shows that an entry's id is read from the
// operation and not from this key.
BoxOperations forbidden(ForbiddenEntry entry) {
  BoxOperations operations;
  operations.forbidden.set(7, std::move(entry));
  return operations;
}
// The order is fixed, local first and then remote. It shows in the results: for a creation
// conflict between 9001 and 8 the entry's id starts with 9001, the local item, although the pair
// is stored under 7.
BoxOperations conflicted(Operation local, Operation remote) {
  BoxOperations operations;
  operations.conflicted.set(7, {std::move(local), std::move(remote)});
  return operations;
}
// Failures are a list without keys, so what is known of the item has to travel inside `data`, as
// "resource" and "callee". With an empty object there is no item, and the entry's id becomes
// "unknown_exception".
BoxOperations failed(std::string name, json data, std::string message = "it failed") {
  BoxOperations operations;
  operations.exceptions.push_back({std::move(name), std::move(message), std::move(data)});
  return operations;
}

// What a step does, in a word: "<source> <type> <key>" for an operation, else its kind.
std::string describe(const ChoiceStep& step) {
  // The switch has no default, so a compiler that warns about unhandled enumerators can point here
  // when a new kind of step is added.
  switch (step.kind) {
    case ChoiceStep::Kind::operation:
      return std::string(treeTypeName(step.operation->source)) + " " +
             std::string(operationTypeName(step.operation->type)) + " " + std::to_string(step.operation->key());
    // Outside the operation kind, `step.operation` is not read: these steps carry the items
    // themselves in `local` and, for two of them, `other`. The matching member must be set, as it
    // is dereferenced without a check.
    case ChoiceStep::Kind::keepLocalAsNew: return "keepLocalAsNew " + std::to_string(step.local->id);
    case ChoiceStep::Kind::sendUnderFreeName: return "sendUnderFreeName " + std::to_string(step.local->id);
    case ChoiceStep::Kind::sendAsNewVersion:
      return "sendAsNewVersion " + std::to_string(step.local->id) + " " + std::to_string(step.other->id);
    case ChoiceStep::Kind::recordAgreement:
      return "recordAgreement " + std::to_string(step.local->id) + " " + std::to_string(step.other->id);
  }
  // Reached only by a kind that no case above handles. The text matches no expected step, so the
  // comparison fails and prints it.
  return "?";
}

// The id and the label are separate numbers and may differ. The last choice of
// "conflict-on-update" is {4, 3, {}}: its id is 4, but its text is looked up under "choice.3".
// Empty steps mean that picking it runs nothing.
struct Choice {
  int id;
  int label;  // the catalogue's choice number
  std::vector<std::string> steps;
};

struct Expected {
  std::string entry;
  std::string id;
  std::string path, name, ext, resourceType;
  std::vector<Choice> choices;
  // Defaults to an empty object rather than null, so a case that names no values still checks that
  // the entry carries none.
  json values = json::object();
};

struct Case {
  std::string what;
  BoxOperations operations;
  std::optional<Expected> expected;  // none: the error is left out
  // A plain member unless the case says otherwise. The second value is matched by ownedBy("demo")
  // below, which is how one case makes the viewer the owner of the other item without the ADMIN
  // role.
  ErrorViewer viewer = {{"MEMBER"}, "demo"};
};

// The pair of choices shared by the refusals in the table: the first runs a single step that takes
// the local change back, the second runs nothing. Here id and label agree, unlike in some
// conflicts.
std::vector<Choice> undoOrNothing(const std::string& undo) { return {{1, 1, {undo}}, {2, 2, {}}}; }

// The nodes are built first and then combined into operations, each of which takes its own copy,
// so one node can serve several cases. A case holds a single problem, so it yields one entry or,
// where no entry is expected, none.
std::vector<Case> cases() {
  const ResourceNode renamed = at(changed([](ResourceNode& n) { n.name = "renamed"; }), "/Docs/renamed.pdf");
  // Both the name and the parent differ from the record, and the diff of its case lists both. The
  // expected entry is the renaming one, so a moving entry here would mean that the order of
  // precedence had changed.
  const ResourceNode renamedAndMoved =
      at(changed([](ResourceNode& n) { n.name = "renamed";
        n.parent_id = 2; }), "/Other/renamed.pdf");
  const ResourceNode moved = at(changed([](ResourceNode& n) { n.parent_id = 2; }), "/Other/report.pdf");
  // A local edit shows in localSize, while an edit on the platform shows in size, as in
  // remoteSized below. The two sides of a content conflict therefore carry different fields in
  // their diffs.
  const ResourceNode written = changed([](ResourceNode& n) { n.localSize = 99; });
  const ResourceNode newExt = at(changed([](ResourceNode& n) { n.ext = "md"; }), "/Docs/report.md");
  const ResourceNode added = at(file(5001, 1, "notes", "md"), "/Docs/notes.md");
  const ResourceNode remoteRenamed = at(changed([](ResourceNode& n) { n.name = "theirs"; }), "/Docs/theirs.pdf");
  // Against a local content edit, taking the platform's side is a lone "remote update 7". Against
  // a local rename the same node needs "local revert_update 7" before it, so that the recorded
  // name is back first.
  const ResourceNode remoteSized = changed([](ResourceNode& n) { n.size = 42; });
  // Differs from remoteSized only by having a version. With the same Size diff, that alone turns
  // "conflict-on-update" into "conflict-on-version-update".
  ResourceNode remoteVersioned = remoteSized;
  remoteVersioned.version = ResourceVersion{1, 3, nullptr};
  const ResourceNode remoteMoved = at(changed([](ResourceNode& n) { n.parent_id = 3; }), "/Third/report.pdf");
  // This node and remoteNew share the path /Docs/plan.pdf but not the id, 9001 against 8. Steps
  // name both ids, so a step that acts on the wrong side shows up in the comparison.
  const ResourceNode localNew = at(file(9001, 1, "plan", "pdf"), "/Docs/plan.pdf");
  ResourceNode remoteNew = at(file(8, 1, "plan", "pdf"), "/Docs/plan.pdf");
  // Owned by "demo", the default viewer. A member then gets the "conflict-on-creation-admin" entry
  // and may replace the other item, which the same member is not offered for remoteNew.
  ResourceNode remoteNewOwn = remoteNew;
  remoteNewOwn.owner = ownedBy("demo");
  // For files a member can send the local one as a new version. For two folders of the same name
  // the first choice is "recordAgreement 9002 9" instead, with nothing removed on either side.
  const ResourceNode localNewFolder = at(folder(9002, 1, "Plans"), "/Docs/Plans");
  const ResourceNode remoteNewFolder = at(folder(9, 1, "Plans"), "/Docs/Plans");
  // Serves the refused removal and two of the failures. Its id 4 and empty ext keep those cases
  // apart from the file 7 and check the "folder" type, which a refused upload still reports as
  // "file".
  const ResourceNode lockedFolder = at(folder(4, 1, "Archive"), "/Docs/Archive");

  using F = ResourceField;
  using C = ForbiddenCause;
  const TreeType L = TreeType::Local;
  const TreeType R = TreeType::Remote;
  return {
      // Refused changes: the first of name, parent_id, localSize, ext in the diff decides.
      {"locked rename", forbidden(localUpdate(renamed, {F::Name}, C::LOCKED)),
       Expected{"renaming-forbidden-locked", "7_forbidden", "/Docs/report.pdf", "report", "pdf", "file",
                undoOrNothing("local revert_update 7")}},
      {"rename and move of a locked item: the name decides",
       forbidden(localUpdate(renamedAndMoved, {F::Name, F::ParentId}, C::LOCKED)),
       Expected{"renaming-forbidden-locked", "7_forbidden", "/Docs/report.pdf", "report", "pdf", "file",
                undoOrNothing("local revert_update 7")}},
      {"rename without the rights", forbidden(localUpdate(renamed, {F::Name}, C::OWNERSHIP)),
       Expected{"renaming-forbidden-ownership", "7_forbidden", "/Docs/report.pdf", "report", "pdf", "file",
                undoOrNothing("local revert_update 7")}},
      {"restricted rename has no row", forbidden(localUpdate(renamed, {F::Name}, C::RESTRICTED)), std::nullopt},
      {"restricted move", forbidden(localUpdate(moved, {F::ParentId}, C::RESTRICTED)),
       Expected{"moving-forbidden-restricted", "7_forbidden", "/Docs/report.pdf", "report", "pdf", "file",
                undoOrNothing("local revert_update 7")}},
      {"move into a locked folder", forbidden(localUpdate(moved, {F::ParentId}, C::LOCKED_DESTINATION)),
       Expected{"moving-forbidden-locked-destination", "7_forbidden", "/Docs/report.pdf", "report", "pdf", "file",
                undoOrNothing("local revert_update 7")}},
      {"write without the rights", forbidden(localUpdate(written, {F::LocalSize}, C::OWNERSHIP)),
       Expected{"writing-forbidden-ownership", "7_forbidden", "/Docs/report.pdf", "report", "pdf", "file",
                undoOrNothing("local revert_update 7")}},
      {"extension not allowed: path from the new item", forbidden(localUpdate(newExt, {F::Ext}, C::UNALLOWED_EXTENSION)),
       Expected{"updating-forbidden-not-allowed", "7_not_allowed", "/Docs/report.md", "report", "md", "file",
                undoOrNothing("local revert_update 7")}},
      {"locked removal of a folder", forbidden(removal(lockedFolder, C::LOCKED)),
       Expected{"removing-forbidden-locked", "4_forbidden", "/Docs/Archive", "Archive", "", "folder",
                undoOrNothing("local revert_remove 4")}},
      {"removal without the rights", forbidden(removal(kRecorded, C::OWNERSHIP)),
       Expected{"removing-forbidden-ownership", "7_forbidden", "/Docs/report.pdf", "report", "pdf", "file",
                undoOrNothing("local revert_remove 7")}},
      {"addition into a locked folder", forbidden(addition(L, added, C::LOCKED_DESTINATION)),
       Expected{"adding-forbidden-locked-destination", "5001_forbidden", "/Docs/notes.md", "notes", "md", "file",
                undoOrNothing("local revert_add 5001")}},
      {"addition of a type not allowed", forbidden(addition(L, added, C::UNALLOWED_EXTENSION)),
       Expected{"adding-forbidden-not-allowed", "5001_not_allowed", "/Docs/notes.md", "notes", "md", "file",
                undoOrNothing("local revert_add 5001")}},
      {"refused removal paired with an addition at its path",
       forbidden(OperationPair{removal(kRecorded, C::OWNERSHIP), addition(L, at(folder(9003, 1, "report"), "/Docs/report.pdf"))}),
       Expected{"removing-forbidden-ownership", "7_forbidden", "/Docs/report.pdf", "report", "pdf", "file",
                undoOrNothing("local revert_remove 7")}},

      // Conflicts: the first row that fits decides.
      {"renamed on both sides", conflicted(localUpdate(renamed, {F::Name}), update(R, remoteRenamed, kRecorded, {F::Name})),
       Expected{"renaming-conflict", "7_conflicted", "/Docs/report.pdf", "report", "pdf", "file",
                {{1, 1, {"local update 7"}},
                 {2, 2, {"local revert_update 7", "remote update 7"}},
                 {3, 3, {"keepLocalAsNew 7", "remote add 7"}},
                 {4, 4, {}}}}},
      {"new content on both sides of a versioned file",
       conflicted(localUpdate(written, {F::LocalSize}), update(R, remoteVersioned, kRecorded, {F::Size})),
       Expected{"conflict-on-version-update", "7_conflicted", "/Docs/report.pdf", "report", "pdf", "file",
                {{1, 1, {"local update 7"}}, {2, 2, {"remote update 7"}}, {4, 3, {}}}}},
      {"new content on both sides", conflicted(localUpdate(written, {F::LocalSize}), update(R, remoteSized, kRecorded, {F::Size})),
       Expected{"conflict-on-update", "7_conflicted", "/Docs/report.pdf", "report", "pdf", "file",
                {{1, 1, {"local update 7"}}, {2, 2, {"remote update 7"}}, {4, 3, {}}}}},
      {"moved on both sides", conflicted(localUpdate(moved, {F::ParentId}), update(R, remoteMoved, kRecorded, {F::ParentId})),
       Expected{"conflict-on-moving", "7_conflicted", "/Docs/report.pdf", "report", "pdf", "file",
                {{1, 1, {"local update 7"}}, {2, 2, {"local revert_update 7", "remote update 7"}}, {3, 3, {}}}}},
      // Pairs of no row of their own are still shown (left out, the box would stay in ERROR with
      // nothing to pick); the platform's removal is never offered over the user's edit.
      {"a rename against new content",
       conflicted(localUpdate(renamed, {F::Name}), update(R, remoteSized, kRecorded, {F::Size})),
       Expected{"conflict-on-update", "7_conflicted", "/Docs/report.pdf", "report", "pdf", "file",
                {{1, 1, {"local update 7"}}, {2, 2, {"local revert_update 7", "remote update 7"}}, {4, 3, {}}}}},
      {"new content against a removal on the platform",
       conflicted(localUpdate(written, {F::LocalSize}),
                  Operation{R, OperationType::REMOVE, std::nullopt, kRecorded, std::nullopt, std::nullopt}),
       Expected{"conflict-on-update", "7_conflicted", "/Docs/report.pdf", "report", "pdf", "file",
                {{1, 1, {"keepLocalAsNew 7"}}, {4, 3, {}}}}},
      {"a local removal against new content on the platform",
       conflicted(removal(kRecorded), update(R, remoteVersioned, kRecorded, {F::Size})),
       Expected{"conflict-on-version-update", "7_conflicted", "/Docs/report.pdf", "report", "pdf", "file",
                {{1, 1, {"local remove 7"}}, {2, 2, {"local revert_remove 7"}}, {4, 3, {}}}}},
      {"created on both sides by a sphere's admin", conflicted(addition(L, localNew), addition(R, remoteNew)),
       Expected{"conflict-on-creation-admin", "9001_conflicted_both_create_admin", "/Docs/plan.pdf", "plan", "pdf", "file",
                {{1, 1, {"remote revert_add 8", "local add 9001"}},
                 {2, 2, {"local revert_add 9001", "remote add 8"}},
                 {3, 3, {}}}},
       ErrorViewer{{"ADMIN"}, "demo"}},
      {"created on both sides, the other item the user's own", conflicted(addition(L, localNew), addition(R, remoteNewOwn)),
       Expected{"conflict-on-creation-admin", "9001_conflicted_both_create_admin", "/Docs/plan.pdf", "plan", "pdf", "file",
                {{1, 1, {"remote revert_add 8", "local add 9001"}},
                 {2, 2, {"local revert_add 9001", "remote add 8"}},
                 {3, 3, {}}}}},
      {"created on both sides by a member: a new version, or both kept",
       conflicted(addition(L, localNew), addition(R, remoteNew)),
       Expected{"conflict-on-creation", "9001_conflicted_both_create", "/Docs/plan.pdf", "plan", "pdf", "file",
                {{1, 1, {"sendAsNewVersion 9001 8"}}, {2, 2, {"sendUnderFreeName 9001", "remote add 8"}}, {3, 3, {}}}}},
      {"the same folder created on both sides by a member",
       conflicted(addition(L, localNewFolder), addition(R, remoteNewFolder)),
       Expected{"conflict-on-creation", "9002_conflicted_both_create", "/Docs/Plans", "Plans", "", "folder",
                {{1, 1, {"recordAgreement 9002 9"}}, {2, 2, {"sendUnderFreeName 9002", "remote add 9"}}, {3, 3, {}}}}},

      // Failures.
      {"a failed local rename",
       failed("FileSystemError", {{"resource", toJson(kRecorded, false)}, {"callee", "renameEntry"}}),
       Expected{"exception-FileSystemError-renameEntry", "7_exception", "/Docs/report.pdf", "report", "pdf", "file", {},
                {{"message", "it failed"}}}},
      {"a failed local step the screen has no words of its own for",
       failed("FileSystemError", {{"resource", toJson(lockedFolder, false)}, {"callee", "moveEntry"}}),
       Expected{"exception-FileSystemError-unknown", "4_exception", "/Docs/Archive", "Archive", "", "folder", {},
                {{"message", "it failed"}}}},
      {"a refused upload is always about a file",
       failed("ApiError", {{"resource", toJson(lockedFolder, false)}, {"callee", "uploadBoxResource"}}),
       Expected{"exception-ApiError-uploadBoxResource", "4_exception", "/Docs/Archive", "Archive", "", "file", {},
                {{"message", "it failed"}}}},
      {"any other failure", failed("TypeError", json::object(), "x is undefined"),
       Expected{"exception-unknown", "unknown_exception", "", "", "", "file", {}, {{"message", "{}"}}}},
  };
}

TEST(SyncErrorEntries, EachErrorBecomesItsEntryWithItsChoices) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.what);
    // "box" is the box's id. It has no effect on the ids in this table, which start with an item's
    // id or "unknown"; the held removals in the next test do use it.
    const std::vector<SyncErrorEntry> entries = syncErrorEntries("box", c.operations, c.viewer);
    if (!c.expected) {
      EXPECT_TRUE(entries.empty());
      continue;
    }
    // Guards front() on an empty vector. As an ASSERT in the test body it ends the whole test, so
    // the cases after a failing one are not run.
    ASSERT_EQ(entries.size(), 1u);
    const SyncErrorEntry& entry = entries.front();
    const Expected& want = *c.expected;
    EXPECT_EQ(entry.entry, want.entry);
    EXPECT_EQ(entry.id, want.id);
    EXPECT_EQ(entry.path, want.path);
    EXPECT_EQ(entry.name, want.name);
    EXPECT_EQ(entry.ext, want.ext);
    EXPECT_EQ(entry.resourceType, want.resourceType);
    // The conversion to plain json makes the comparison ignore the order in which the keys were
    // added, since its objects are kept sorted by key.
    EXPECT_EQ(json(entry.values), want.values);
    // The loop indexes both lists by the same `i`, so the lengths must agree before it starts.
    ASSERT_EQ(entry.choices.size(), want.choices.size());
    for (std::size_t i = 0; i < want.choices.size(); ++i) {
      const SyncErrorChoice& got = entry.choices[i];
      EXPECT_EQ(got.id, want.choices[i].id);
      EXPECT_EQ(got.labelKey,
                "sync-errors.operation." + want.entry + ".choice." + std::to_string(want.choices[i].label));
      std::vector<std::string> steps;
      for (const auto& step : got.steps) steps.push_back(describe(step));
      EXPECT_EQ(steps, want.choices[i].steps) << "choice " << got.id;
    }
  }
}

// One box with every sort of problem at once. The containers are filled with the conflict first
// and the failure last, the reverse of the expected order, so the result cannot come from the
// order of insertion.
TEST(SyncErrorEntries, HeldRemovalsAreOneEntryFirstThenFailuresRefusalsAndConflicts) {
  BoxOperations operations;
  const ResourceNode other = at(file(11, 1, "other", "txt"), "/Docs/other.txt");
  Operation conflictLocal = localUpdate(at(changed([](ResourceNode& n) { n.localSize = 9; }), "/Docs/report.pdf"),
                                        {ResourceField::LocalSize});
  Operation conflictRemote =
      update(TreeType::Remote, changed([](ResourceNode& n) { n.size = 8; }), kRecorded, {ResourceField::Size});
  operations.conflicted.set(7, {conflictLocal, conflictRemote});
  operations.forbidden.set(11, removal(other, ForbiddenCause::OWNERSHIP));
  // This removal and the next are held for the same cause and must merge into one entry. The
  // removal of 11 has another cause and has to stay an entry of its own.
  operations.forbidden.set(12, removal(at(file(12, 1, "a", "txt"), "/Docs/a.txt"), ForbiddenCause::MASS_DELETION));
  operations.forbidden.set(13, removal(at(folder(13, std::nullopt, "B"), "/B"), ForbiddenCause::MASS_DELETION));
  operations.exceptions.push_back({"Error", "Failed to fetch", json::object()});

  const auto entries = syncErrorEntries("box", operations, {{}, "demo"});
  std::vector<std::string> order;
  for (const auto& entry : entries) order.push_back(entry.entry);
  EXPECT_EQ(order, (std::vector<std::string>{"mass-deletion", "exception-unknown", "removing-forbidden-ownership",
                                             "conflict-on-update"}));

  const SyncErrorEntry& held = entries.front();
  // Built from the box's id, as the entry stands for several items and no single item's id would
  // fit.
  EXPECT_EQ(held.id, "box_mass_deletion");
  EXPECT_EQ(json(held.values), (json{{"count", 2}, {"paths", {"/Docs/a.txt", "/B"}}}));
  ASSERT_EQ(held.choices.size(), 2u);
  std::vector<std::string> confirm, restore;
  for (const auto& step : held.choices[0].steps) confirm.push_back(describe(step));
  for (const auto& step : held.choices[1].steps) restore.push_back(describe(step));
  // Confirming sends each removal on as it was, and restoring turns each into a revert. Both keep
  // one step per held item, in the order 12, 13.
  EXPECT_EQ(confirm, (std::vector<std::string>{"local remove 12", "local remove 13"}));
  EXPECT_EQ(restore, (std::vector<std::string>{"local revert_remove 12", "local revert_remove 13"}));
  EXPECT_EQ(held.choices[1].labelKey, "sync-errors.operation.mass-deletion.choice.2");

  // Entries whose choice ran leave the kept operations, each with what it stands for; the
  // others and the failures stay.
  BoxOperations after = operations;
  // The pointers refer to elements of `entries`, so that vector must outlive the call. Positions 0
  // and 3 are the mass deletion and the conflict in the order checked above.
  withoutEntries(after, {&entries[0], &entries[3]});
  std::vector<std::string> left;
  for (const auto& entry : syncErrorEntries("box", after, {{}, "demo"})) left.push_back(entry.entry);
  EXPECT_EQ(left, (std::vector<std::string>{"exception-unknown", "removing-forbidden-ownership"}));
  // Three refusals were stored. Dropping the held entry takes both 12 and 13 with it, which leaves
  // only 11.
  EXPECT_EQ(after.forbidden.size(), 1u);
  EXPECT_TRUE(after.conflicted.empty());
}

TEST(SyncErrorEntries, ThePageSeesTheEntryWithoutWhatItsChoicesRun) {
  const auto entries = syncErrorEntries(
      "box", forbidden(localUpdate(at(changed([](ResourceNode& n) { n.name = "x"; }), "/Docs/x.pdf"),
                                   {ResourceField::Name}, ForbiddenCause::LOCKED)),
      {});
  ASSERT_EQ(entries.size(), 1u);
  // The exact text is compared, so the order of the keys is checked along with their values. Each
  // choice shows just its id and labelKey; the steps it would run stay in the engine.
  EXPECT_EQ(toJson(entries.front()).dump(),
            R"({"id":"7_forbidden","entry":"renaming-forbidden-locked","path":"/Docs/report.pdf","name":"report",)"
            R"("ext":"pdf","resourceType":"file","values":{},"choices":[{"id":1,"labelKey":)"
            R"("sync-errors.operation.renaming-forbidden-locked.choice.1"},{"id":2,"labelKey":)"
            R"("sync-errors.operation.renaming-forbidden-locked.choice.2"}]})");
}

}  // namespace
}  // namespace tessary::sync
