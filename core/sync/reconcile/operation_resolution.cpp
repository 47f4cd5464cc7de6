#include "core/sync/reconcile/operation_resolution.hpp"

#include <algorithm>
#include <deque>
#include <optional>
#include <set>
#include <unordered_map>
#include <utility>

#include "core/failure.hpp"
#include "core/sync/model/engine_error.hpp"
#include "core/sync/reconcile/rights_rules.hpp"
#include "core/sync/model/unicode_nfd.hpp"

namespace tessary::sync {

namespace {

using Json = nlohmann::json;
using Kind = LogNote::Kind;

// Keys of operations by a relative path, in map order; the front is the first not yet used.
using KeysByPath = std::unordered_map<std::string, std::deque<ResourceKey>>;

bool hasField(const Operation& operation, ResourceField field) {
  return operation.diff && std::find(operation.diff->begin(), operation.diff->end(), field) != operation.diff->end();
}

bool is(const Operation& operation, OperationType type) {
  return operation.type == type && (type == OperationType::REMOVE ? operation.to.has_value() : operation.from.has_value());
}

// The folder part of a relative path ("" at the top of the box).
std::string folderOf(const std::string& relativePath) {
  const auto slash = relativePath.rfind(kSeparator);
  return slash == std::string::npos ? std::string() : relativePath.substr(0, slash);
}

// A rename on one side and a move on the other touch different fields, so both are kept: the
// local item first takes the platform's half (moved into the platform's folder, or renamed in
// place to the platform's name), then the platform takes the local half. Reverting the local
// change first and sending the local node afterwards would put the item back in its old folder
// on the platform (the local node still names it) and leave the two sides apart.
std::vector<Operation> renameAndMove(const Operation& L, const Operation& R, bool nameFromLocal) {
  const ResourceNode& local = *L.from;
  ResourceNode target = *R.from;
  std::string folder;
  if (nameFromLocal) {
    target.name = local.name;
    target.ext = local.ext;
    folder = folderOf(R.from->relativePath);
  } else {
    target.parent_id = local.parent_id;
    folder = folderOf(local.relativePath);
  }
  target.relativePath = folder + kSeparator + target.fileName();
  target.localId = local.localId;
  target.localSize = local.localSize;
  target.localModifiedAtNs = local.localModifiedAtNs;
  target.localCreatedAtNs = local.localCreatedAtNs;

  Operation down{TreeType::Remote, OperationType::UPDATE, target, local, R.diff, std::nullopt};
  ResourceNode up = local;
  up.name = target.name;
  up.ext = target.ext;
  up.parent_id = target.parent_id;
  up.relativePath = target.relativePath;
  Operation upward{TreeType::Local, OperationType::UPDATE, up, target, L.diff, std::nullopt};
  return {std::move(down), std::move(upward)};
}

// The agreements of one pass, answered as the internal tree would answer them were they
// recorded in order (an item agreed on inside a folder agreed on in the same pass). The tree
// is copied only when a pass finds its first agreement, which is rare.
class AgreementList {
 public:
  explicit AgreementList(const ResourceTree& internal) : internal_(internal) {}

  bool record(TreeAction action, ResourceNode node) {
    if (!working_) working_ = internal_;
    if (!applyTreeAction(*working_, action, node)) return false;
    list_.push_back(Agreement{action, std::move(node)});
    return true;
  }
  std::vector<Agreement> take() { return std::move(list_); }

 private:
  const ResourceTree& internal_;
  std::optional<ResourceTree> working_;
  std::vector<Agreement> list_;
};

// The internal tree files a node under the box its sphere names.
ResourceNode inBox(ResourceNode node, const std::string& externalId) {
  if (node.sphereExternalId() != externalId) node.setSphereExternalId(externalId);
  return node;
}

// An editor that saves through a new file leaves a removal and an addition at one path: that is
// a content change of the removed file, which keeps the removal's place. A removed folder is
// never merged with a file.
void mergeReplacedFiles(OperationMap& operations, const ResourceTree& internal) {
  // Matched by the local identity of the folder and the file's name, so a replacement in a
  // folder renamed in the same run (a run interrupted before it recorded both) still matches;
  // by path when the folder has no local identity.
  const auto placeOfRemoval = [&](const ResourceNode& removed) {
    if (!removed.parent_id) return std::string("top/") + toNfd(removed.fileName());
    const ResourceNode* folder = internal.find(*removed.parent_id);
    if (!folder || folder->localId == 0) return "path:" + toNfd(removed.relativePath);
    return std::to_string(folder->localId) + "/" + toNfd(removed.fileName());
  };
  const auto placeOfAddition = [](const ResourceNode& added) {
    if (!added.parent_id) return std::string("top/") + toNfd(added.fileName());
    return std::to_string(*added.parent_id) + "/" + toNfd(added.fileName());
  };
  KeysByPath byPlace;
  KeysByPath byPath;
  std::vector<ResourceKey> additions;
  for (const auto& [key, operation] : operations) {
    if (is(operation, OperationType::REMOVE) && !operation.to->isDir()) {
      byPlace[placeOfRemoval(*operation.to)].push_back(key);
      byPath[toNfd(operation.to->relativePath)].push_back(key);
    } else if (is(operation, OperationType::ADD) && operation.from->type == BoxResourceType::BOX_FILE) {
      additions.push_back(key);
    }
  }
  if (byPath.empty()) return;

  std::set<ResourceKey> merged;
  const auto take = [&](KeysByPath& keys, const std::string& at) -> std::optional<ResourceKey> {
    auto found = keys.find(at);
    if (found == keys.end()) return std::nullopt;
    auto& queue = found->second;
    while (!queue.empty() && merged.contains(queue.front())) queue.pop_front();
    if (queue.empty()) return std::nullopt;
    const ResourceKey key = queue.front();
    queue.pop_front();
    return key;
  };
  for (auto addKey : additions) {
    const ResourceNode added = *operations.at(addKey).from;
    std::optional<ResourceKey> match = take(byPlace, placeOfAddition(added));
    if (!match) match = take(byPath, toNfd(added.relativePath));
    if (!match) continue;
    const ResourceKey removeKey = *match;
    merged.insert(removeKey);

    const ResourceNode removed = *operations.at(removeKey).to;
    ResourceNode now = removed;
    now.localSize = added.localSize;
    now.localId = added.localId;
    now.updated_at = added.updated_at;
    now.localModifiedAtNs = added.localModifiedAtNs;
    now.localCreatedAtNs = added.localCreatedAtNs;
    now.relativePath = added.relativePath;  // where the file is now
    operations.set(removeKey, Operation{TreeType::Local, OperationType::UPDATE, std::move(now), removed,
                                        std::vector<ResourceField>{ResourceField::LocalSize}, {}});
    operations.erase(addKey);
  }
}

// A forbidden removal of an item replaced at the same path by a new one: the two go to the user
// together, so that the addition is not sent while the removal is refused.
void pairForbiddenRemovals(LocalResolution& resolution) {
  KeysByPath allowedByPath;
  bool built = false;
  for (auto& [key, entry] : resolution.forbiddenOperations) {
    const auto* removal = std::get_if<Operation>(&entry);
    if (!removal || removal->source != TreeType::Local || !is(*removal, OperationType::REMOVE)) continue;
    if (!built) {
      for (const auto& [allowedKey, operation] : resolution.allowedOperations)
        if (operation.from) allowedByPath[operation.from->relativePath].push_back(allowedKey);
      built = true;
    }
    auto found = allowedByPath.find(removal->to->relativePath);
    if (found == allowedByPath.end() || found->second.empty()) continue;
    const ResourceKey first = found->second.front();
    const Operation& candidate = resolution.allowedOperations.at(first);
    if (candidate.type != OperationType::ADD) continue;
    found->second.pop_front();
    OperationPair pair{*removal, candidate};
    entry = std::move(pair);
    resolution.allowedOperations.erase(first);
  }
}

Json operationSummary(const Operation& operation) {
  return {{"type", operationTypeName(operation.type)},
          {"source", treeTypeName(operation.source)},
          {"cause", operation.cause ? Json(forbiddenCauseName(*operation.cause)) : Json()}};
}

// The check could not be made (the user's roles are unknown): the operation waits for a later pass.
class RightsUnavailable : public std::runtime_error {
 public:
  RightsUnavailable() : std::runtime_error("The user's rights in the box are unknown") {}
};

bool refusedForOwnership(const DomainError& refused) {
  return refused.data().value("cause", "") == forbiddenCauseName(ForbiddenCause::OWNERSHIP);
}

// Each remote addition (by key) paired with a local addition at the same path: items created
// on both sides under different keys. Local additions are taken in map order, once each.
std::unordered_map<ResourceKey, ResourceKey> pairAdditions(const OperationMap& allowed, const OperationMap& remote) {
  KeysByPath localAdditions;
  for (const auto& [key, operation] : allowed)
    if (is(operation, OperationType::ADD) && !remote.contains(key))
      localAdditions[toNfd(operation.from->relativePath)].push_back(key);
  std::unordered_map<ResourceKey, ResourceKey> pairs;
  if (localAdditions.empty()) return pairs;
  for (const auto& [key, R] : remote) {
    if (allowed.contains(key) || !is(R, OperationType::ADD)) continue;
    auto found = localAdditions.find(toNfd(R.from->relativePath));
    if (found == localAdditions.end() || found->second.empty()) continue;
    pairs.emplace(key, found->second.front());
    found->second.pop_front();
  }
  return pairs;
}

// Two files whose bytes only a comparison can tell apart: same size, not empty.
bool needsByteComparison(const ResourceNode& local, const ResourceNode& remote) {
  return local.localSize == remote.size && remote.size != 0;
}

// A local change of a file's content alone: no rename, no move.
bool contentOnly(const Operation& local) {
  return is(local, OperationType::UPDATE) && !local.from->isDir() && hasField(local, ResourceField::LocalSize) &&
         !hasField(local, ResourceField::Name) && !hasField(local, ResourceField::Ext) &&
         !hasField(local, ResourceField::ParentId);
}

// ---- an item changed on both sides

// What the rules read of the two operations at one key.
struct BothSides {
  ResourceKey key;
  Operation L;  // local; rules may adjust it before handing it on
  const Operation& R;
  bool removes;    // removed on both sides
  bool updates;    // updated on both sides
  bool samePlace;  // updated on both sides, same name and folder
  bool contents;   // updated on both sides, new content on both

  BothSides(ResourceKey k, Operation local, const Operation& remote) : key(k), L(std::move(local)), R(remote) {
    removes = is(L, OperationType::REMOVE) && is(R, OperationType::REMOVE);
    updates = is(L, OperationType::UPDATE) && is(R, OperationType::UPDATE);
    samePlace = updates && L.from->name == R.from->name && L.from->parent_id == R.from->parent_id;
    contents = updates && hasField(L, ResourceField::LocalSize) && hasField(R, ResourceField::Size);
  }
};

// The work of one reconciliation: its inputs and what it decided so far.
class Reconciliation {
 public:
  Reconciliation(const ResourceTree& tree, const std::string& box, const IdenticalContents& sameContents)
      : internal(tree), externalId(box), identical(sameContents), agreements(tree) {}

  void warn(ResourceKey key, std::string_view message) {
    note(result.notes, Kind::warn, "resolveOperations", {Json{{"id", key}}, std::string(message)});
  }
  // The local item now holds what the platform's does: record the platform's node with the
  // local copy's identity.
  ResourceNode recordedAs(const ResourceNode& remoteNode, const ResourceNode& localNode) const {
    return withLocalCopy(inBox(remoteNode, externalId), localNode);
  }
  // Whether both files hold the same bytes: sizes answer alone; otherwise the caller's
  // comparison made before reconciliation (sameBytesCandidates) does.
  bool sameBytes(const ResourceNode& local, const ResourceNode& remote, ResourceKey key) const {
    if (local.localSize != remote.size) return false;
    if (remote.size == 0) return true;
    return identical.contains(key);
  }

  const ResourceTree& internal;
  const std::string& externalId;
  const IdenticalContents& identical;
  AgreementList agreements;
  Resolution result;
};

// A rule for an item changed on both sides: true when it decided the item.
using BothSidesRule = bool (*)(BothSides& item, Reconciliation& pass);

// Removed on both sides: nothing to do but record the removal.
bool removedOnBothSides(BothSides& item, Reconciliation& pass) {
  if (!item.removes) return false;
  pass.agreements.record(TreeAction::remove, inBox(*item.L.to, pass.externalId));
  pass.warn(item.key, "identical remove operations");
  return true;
}

// Same name and folder on both sides and no new content: both made the same rename or move.
bool sameChangeOnBothSides(BothSides& item, Reconciliation& pass) {
  if (!item.samePlace || hasField(item.L, ResourceField::LocalSize) || hasField(item.R, ResourceField::Size))
    return false;
  pass.agreements.record(TreeAction::update, inBox(*item.L.from, pass.externalId));
  pass.warn(item.key, "identical update operations");
  return true;
}

// Both sides wrote the same bytes (often a pass that stopped before recording its own work).
// Before the version rule: the same content on both sides is no conflict.
bool sameBytesOnBothSides(BothSides& item, Reconciliation& pass) {
  if (!item.samePlace || !item.contents || !pass.sameBytes(*item.L.from, *item.R.from, item.key)) return false;
  if (!pass.agreements.record(TreeAction::update, pass.recordedAs(*item.R.from, *item.L.from))) return false;
  pass.warn(item.key, "identical update operations");
  return true;
}

// Changed here in content only, and the local bytes are what the platform's item holds now,
// while the platform also renamed or moved it: the local side carries no change of the user's
// (typically a download whose record was lost with the process). The record takes the
// platform's content with the local copy's stats at its present place, and the platform's rename
// or move comes down alone. Recording the platform's node as it is would make the local copy
// look moved back, and the old place would go up again.
bool localCopyOfTheRemoteContent(BothSides& item, Reconciliation& pass) {
  if (!item.updates || item.samePlace || !contentOnly(item.L) ||
      !pass.sameBytes(*item.L.from, *item.R.from, item.key))
    return false;
  const ResourceNode& local = *item.L.from;
  ResourceNode agreed = pass.recordedAs(*item.R.from, local);
  agreed.name = local.name;
  agreed.ext = local.ext;
  agreed.parent_id = local.parent_id;
  if (!pass.agreements.record(TreeAction::update, agreed)) return false;
  std::optional<std::vector<ResourceField>> placeOnly;
  if (item.R.diff) {
    placeOnly.emplace();
    for (const ResourceField field : *item.R.diff)
      if (field != ResourceField::Size) placeOnly->push_back(field);
  }
  Operation down{TreeType::Remote, OperationType::UPDATE, *item.R.from, std::move(agreed), std::move(placeOnly),
                 std::nullopt};
  pass.result.standardOperations.set(item.key, {std::move(down)});
  pass.warn(item.key, "local content is the remote one -> remote rename/move");
  return true;
}

// Renamed here, moved on the platform: different fields, both kept.
bool localRenameRemoteMove(BothSides& item, Reconciliation& pass) {
  if (!item.updates || !hasField(item.L, ResourceField::Name) || !hasField(item.R, ResourceField::ParentId))
    return false;
  pass.result.standardOperations.set(item.key, renameAndMove(item.L, item.R, true));
  pass.warn(item.key, "remote move vs local rename");
  return true;
}

// Moved here, renamed on the platform: both kept, unless the local folder is new in this pass
// (it has no platform id yet): the user settles that one.
bool localMoveRemoteRename(BothSides& item, Reconciliation& pass) {
  if (!item.updates || !hasField(item.L, ResourceField::ParentId) || !hasField(item.R, ResourceField::Name))
    return false;
  if (item.L.from->parent_id && !pass.internal.find(*item.L.from->parent_id)) {
    pass.result.conflictedOperations.set(item.key, OperationPair{std::move(item.L), item.R});
    pass.warn(item.key, "conflicted operation");
    return true;
  }
  pass.result.standardOperations.set(item.key, renameAndMove(item.L, item.R, false));
  pass.warn(item.key, "remote rename vs local move");
  return true;
}

// New content on both sides of a versioned file: a conflict whose local side carries the
// platform's version, so the user's choice writes the version after it.
bool newVersionOnBothSides(BothSides& item, Reconciliation& pass) {
  if (!item.updates || !item.R.from->version || !item.contents) return false;
  for (auto* node : {&*item.L.from, item.L.to ? &*item.L.to : nullptr}) {
    if (!node || !node->version) continue;
    node->version->major = item.R.from->version->major;
    node->version->minor = item.R.from->version->minor;
  }
  pass.result.conflictedOperations.set(item.key, OperationPair{std::move(item.L), item.R});
  pass.warn(item.key, "new file version on both sides");
  return true;
}

// Deleted here, changed on the platform: the local deletion goes to the platform.
bool localRemovalOfARemoteChange(BothSides& item, Reconciliation& pass) {
  if (!is(item.L, OperationType::REMOVE) || !is(item.R, OperationType::UPDATE)) return false;
  pass.result.standardOperations.set(item.key, {item.L});
  pass.warn(item.key, "local deletion -> remote deletion");
  return true;
}

// Renamed or moved here, deleted on the platform: the local change is undone and the item
// removed. A content change the user made is theirs to settle (the last rule).
bool remoteRemovalOfALocalMove(BothSides& item, Reconciliation& pass) {
  if (!is(item.L, OperationType::UPDATE) || !is(item.R, OperationType::REMOVE) ||
      hasField(item.L, ResourceField::LocalSize))
    return false;
  pass.result.standardOperations.set(item.key, {revertOperation(item.L), item.R});
  pass.warn(item.key, "remote deletion -> local deletion");
  return true;
}

// Anything else changed on both sides is the user's to settle.
bool conflictOtherwise(BothSides& item, Reconciliation& pass) {
  pass.result.conflictedOperations.set(item.key, OperationPair{std::move(item.L), item.R});
  pass.warn(item.key, "conflicted operation");
  return true;
}

// The rules for an item changed on both sides, in the order they are tried; the first that
// decides wins. Agreements come first (nothing to run, nothing to ask); the two "same content
// or same change" rules must precede the rename/move and version rules, which would otherwise
// run or ask about changes both sides already share; the conflict is the last resort.
constexpr BothSidesRule kBothSidesRules[] = {
    removedOnBothSides,          // 1. removed on both sides: agreement
    sameChangeOnBothSides,       // 2. same rename/move, no new content: agreement
    sameBytesOnBothSides,        // 3. same new content (bytes compared before): agreement
    localCopyOfTheRemoteContent, // 4. local bytes are the platform's, moved there: agreement + remote move
    localRenameRemoteMove,       // 5. local rename + remote move: both kept
    localMoveRemoteRename,       // 6. local move + remote rename: both kept (conflict into a new local folder)
    newVersionOnBothSides,       // 7. new content on both sides of a versioned file: conflict
    localRemovalOfARemoteChange, // 8. local removal wins over a remote change
    remoteRemovalOfALocalMove,   // 9. remote removal wins over a local rename or move
    conflictOtherwise,           // 10. anything else: conflict
};

void resolveBothSides(ResourceKey key, const Operation& local, const Operation& remote, Reconciliation& pass) {
  BothSides item(key, local, remote);
  for (const BothSidesRule rule : kBothSidesRules)
    if (rule(item, pass)) return;
}

// ---- an item added on both sides under different keys

// Two folders, or two files with the same bytes, at one path are the same item: recorded as
// agreed (unless the platform's folder is unknown here); anything else is the user's to settle.
void resolveAddedOnBothSides(ResourceKey key, const Operation& L, const Operation& R, Reconciliation& pass) {
  const bool bothFolders = L.from->isDir() && R.from->isDir();
  const bool sameFile = !L.from->isDir() && !R.from->isDir() && pass.sameBytes(*L.from, *R.from, key);
  if ((bothFolders || sameFile) && pass.agreements.record(TreeAction::add, pass.recordedAs(*R.from, *L.from))) {
    note(pass.result.notes, Kind::info, "resolveOperations", {Json{{"id", key}}, std::string("identical ADD on both sides")});
    return;
  }
  pass.result.conflictedOperations.set(key, OperationPair{L, R});
  pass.warn(key, "conflicted ADD on both sides");
}

}  // namespace

Operation revertOperation(const Operation& operation) {
  Operation reverted = operation;
  const bool local = operation.source == TreeType::Local;
  if (local && operation.type == OperationType::UPDATE) reverted.type = OperationType::REVERT_UPDATE;
  else if (local && operation.type == OperationType::REMOVE) reverted.type = OperationType::REVERT_REMOVE;
  else if ((local || operation.source == TreeType::Remote) && operation.type == OperationType::ADD)
    reverted.type = OperationType::REVERT_ADD;
  else
    fail("Failed to revert operation " + std::string(treeTypeName(operation.source)) + " " +
         std::string(operationTypeName(operation.type)));
  return reverted;
}

bool rolesNeeded(const OperationMap& local, const ResourceTree& internal, const std::string& login) {
  // Roles only widen what the user may do, so an operation allowed without them needs none.
  OperationMap merged = local;
  mergeReplacedFiles(merged, internal);
  const RightsSubject withoutRoles{{}, login};
  for (const auto& [key, operation] : merged) {
    try {
      checkLocalOperation(operation, withoutRoles, internal);
    } catch (const DomainError& refused) {
      if (refusedForOwnership(refused)) return true;
    }
  }
  return false;
}

LocalResolution resolveLocalOperations(OperationMap local, const ResourceTree& internal, const BoxRights& rights) {
  mergeReplacedFiles(local, internal);

  // Roles widen only the ownership check: checked once with them when they are known; when
  // they are not, an operation refused for ownership without them waits for a later pass.
  const RightsSubject subject{rights.roles.value_or(std::vector<std::string>{}), rights.login};
  const auto check = [&](const Operation& operation) {
    try {
      checkLocalOperation(operation, subject, internal);
    } catch (const DomainError& refused) {
      if (rights.roles || !refusedForOwnership(refused)) throw;
      throw RightsUnavailable();
    }
  };

  LocalResolution result;
  for (auto& [key, operation] : local) {
    try {
      check(operation);
      result.allowedOperations.set(key, operation);
    } catch (const DomainError& refused) {
      Operation forbidden = operation;
      forbidden.cause = forbiddenCauseFromName(refused.data().value("cause", ""));
      note(result.notes, Kind::warn, "forbiddenOperation", {operationSummary(forbidden)});
      result.forbiddenOperations.set(key, std::move(forbidden));
    } catch (const std::exception&) {
      note(result.notes, Kind::warn, "resolveLocalOperations", {Json{{"id", key}}, std::current_exception()});
    }
  }

  note(result.notes, Kind::info, "resolveLocalOperations",
       {Json{{"allowedOperations", result.allowedOperations.size()},
             {"forbiddenOperations", result.forbiddenOperations.size()}}});

  pairForbiddenRemovals(result);
  return result;
}

std::vector<SameBytesCandidate> sameBytesCandidates(const OperationMap& allowedLocal, const OperationMap& remote) {
  std::vector<SameBytesCandidate> candidates;
  // Changed on both sides: the rules for the same new content at the same place, and for a local
  // content change that may be the platform's content at a new place, compare.
  for (const auto& [key, L] : allowedLocal) {
    const Operation* R = remote.find(key);
    if (!R) continue;
    const BothSides item(key, L, *R);
    const bool compared = item.samePlace ? item.contents : item.updates && contentOnly(L);
    if (compared && needsByteComparison(*L.from, *R->from))
      candidates.push_back({key, *L.from, *R->from});
  }
  // Added on both sides: two files at one path.
  for (const auto& [remoteKey, localKey] : pairAdditions(allowedLocal, remote)) {
    const ResourceNode& local = *allowedLocal.at(localKey).from;
    const ResourceNode& added = *remote.at(remoteKey).from;
    if (!local.isDir() && !added.isDir() && needsByteComparison(local, added))
      candidates.push_back({remoteKey, local, added});
  }
  return candidates;
}

Resolution resolveOperations(LocalResolution local, const OperationMap& remote, const ResourceTree& internal,
                             const std::string& externalId, const IdenticalContents& identical) {
  const OperationMap& allowed = local.allowedOperations;
  Reconciliation pass(internal, externalId, identical);
  pass.result.notes = std::move(local.notes);
  auto& standard = pass.result.standardOperations;

  // Local keys first: alone, or with the platform's change at the same key.
  for (const auto& [key, L] : allowed) {
    if (const Operation* R = remote.find(key)) resolveBothSides(key, L, *R, pass);
    else standard.set(key, {L});
  }

  // Then the platform's keys: alone, or an addition matching a local one at its path, which is
  // withdrawn from the local keys.
  const std::unordered_map<ResourceKey, ResourceKey> paired = pairAdditions(allowed, remote);
  for (const auto& [key, R] : remote) {
    if (allowed.contains(key)) continue;
    if (auto pair = paired.find(key); pair != paired.end()) {
      standard.erase(pair->second);
      resolveAddedOnBothSides(key, allowed.at(pair->second), R, pass);
      continue;
    }
    standard.set(key, {R});
  }

  Resolution& result = pass.result;
  result.forbiddenOperations = std::move(local.forbiddenOperations);
  result.agreements = pass.agreements.take();
  note(result.notes, Kind::info, "resolveOperations",
       {Json{{"standardOperations", standard.size()},
             {"conflictedOperations", result.conflictedOperations.size()},
             {"forbiddenOperations", result.forbiddenOperations.size()}}});
  return std::move(result);
}

}  // namespace tessary::sync
