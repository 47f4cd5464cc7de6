#include "core/sync/reconcile/operation_resolution.hpp"

#include <algorithm>
#include <deque>
#include <optional>
#include <set>
#include <unordered_map>
#include <utility>

#include "core/failure.hpp"
#include "core/platform/logger.hpp"
#include "core/sync/model/engine_error.hpp"
#include "core/sync/reconcile/rights_rules.hpp"
#include "core/sync/model/unicode_nfd.hpp"

namespace tessary::sync {

namespace {

using platform::LogKind;
using platform::Logger;
using Json = nlohmann::json;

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

OperationsResolver::OperationsResolver(RightsSource rights, SameBytes sameBytes)
    : rights_(std::move(rights)), sameBytes_(std::move(sameBytes)) {}

LocalResolution OperationsResolver::resolveLocalOperations(OperationMap local, const ResourceTree& internal,
                                                           const std::string& externalId,
                                                           const platform::CallContext& context) const {
  mergeReplacedFiles(local, internal);

  // Roles only matter to the ownership check: they are asked for the first time one is needed,
  // and once per call whatever the answer.
  RightsSubject subject{{}, context.auth.data.login.value_or("")};
  enum class Roles { unasked, known, unavailable } roles = Roles::unasked;
  const auto check = [&](const Operation& operation) {
    try {
      checkLocalOperation(operation, subject, internal);
    } catch (const DomainError& refused) {
      if (roles == Roles::known || refused.data().value("cause", "") != forbiddenCauseName(ForbiddenCause::OWNERSHIP))
        throw;
      if (roles == Roles::unasked) {
        try {
          subject.roles = rights_ ? rights_(externalId, context) : std::vector<std::string>{};
          roles = Roles::known;
        } catch (const std::exception& failure) {
          roles = Roles::unavailable;
          Logger(LogKind::warn, "resolveLocalOperations", context.log)(failure);
        }
      }
      if (roles == Roles::unavailable) throw RightsUnavailable();
      checkLocalOperation(operation, subject, internal);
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
      Logger(LogKind::warn, "forbiddenOperation", context.log)(operationSummary(forbidden));
      result.forbiddenOperations.set(key, std::move(forbidden));
    } catch (const std::exception& failure) {
      Logger(LogKind::warn, "resolveLocalOperations", context.log)(Json{{"id", key}}, failure);
    }
  }

  Logger(LogKind::info, "resolveLocalOperations", context.log)(
      Json{{"allowedOperations", result.allowedOperations.size()},
           {"forbiddenOperations", result.forbiddenOperations.size()}});

  pairForbiddenRemovals(result);
  return result;
}

bool OperationsResolver::sameBytes(const ResourceNode& local, const ResourceNode& remote, ResourceKey key,
                                     const std::string& externalId,
                                     const platform::CallContext& context) const {
  if (local.localSize != remote.size) return false;
  if (remote.size == 0) return true;
  if (!sameBytes_) return false;
  try {
    return sameBytes_(local, remote, externalId, context);
  } catch (const std::exception& failure) {
    Logger(LogKind::warn, "resolveOperations", context.log)(Json{{"id", key}}, failure);
    return false;
  }
}

Resolution OperationsResolver::resolveOperations(OperationMap local, OperationMap remote,
                                                 const ResourceTree& internal, const std::string& externalId,
                                                 const platform::CallContext& context) const {
  LocalResolution localResolution = resolveLocalOperations(std::move(local), internal, externalId, context);
  const OperationMap& allowed = localResolution.allowedOperations;

  Resolution result;
  AgreementList agreements(internal);
  auto& standard = result.standardOperations;
  auto& conflicted = result.conflictedOperations;
  const auto warn = [&](ResourceKey key, std::string_view message) {
    Logger(LogKind::warn, "resolveOperations", context.log)(Json{{"id", key}}, message);
  };
  // The local item now holds what the platform's does: record the platform's node with the
  // local copy's identity.
  const auto recordedAs = [&](const ResourceNode& remoteNode, const ResourceNode& localNode) {
    return withLocalCopy(inBox(remoteNode, externalId), localNode);
  };

  const auto resolveBoth = [&](ResourceKey key, Operation L, const Operation& R) {
    const bool removes = is(L, OperationType::REMOVE) && is(R, OperationType::REMOVE);
    const bool updates = is(L, OperationType::UPDATE) && is(R, OperationType::UPDATE);
    const bool samePlace =
        updates && L.from->name == R.from->name && L.from->parent_id == R.from->parent_id;
    const bool contents = updates && hasField(L, ResourceField::LocalSize) && hasField(R, ResourceField::Size);

    if (removes) {
      agreements.record(TreeAction::remove, inBox(*L.to, externalId));
      warn(key, "identical remove operations");
      return;
    }
    if (samePlace && !hasField(L, ResourceField::LocalSize) && !hasField(R, ResourceField::Size)) {
      agreements.record(TreeAction::update, inBox(*L.from, externalId));
      warn(key, "identical update operations");
      return;
    }
    // Both sides wrote the same bytes (often a pass that stopped before recording its own work).
    if (samePlace && contents && sameBytes(*L.from, *R.from, key, externalId, context) &&
        agreements.record(TreeAction::update, recordedAs(*R.from, *L.from))) {
      warn(key, "identical update operations");
      return;
    }
    if (updates && hasField(L, ResourceField::Name) && hasField(R, ResourceField::ParentId)) {
      standard.set(key, renameAndMove(L, R, true));
      warn(key, "remote move vs local rename");
      return;
    }
    if (updates && hasField(L, ResourceField::ParentId) && hasField(R, ResourceField::Name)) {
      // A folder made locally in this pass has no platform id yet: the user settles that one.
      if (L.from->parent_id && !internal.find(*L.from->parent_id)) {
        conflicted.set(key, OperationPair{std::move(L), R});
        warn(key, "conflicted operation");
        return;
      }
      standard.set(key, renameAndMove(L, R, false));
      warn(key, "remote rename vs local move");
      return;
    }
    if (updates && R.from->version && contents) {
      for (auto* node : {&*L.from, L.to ? &*L.to : nullptr}) {
        if (!node || !node->version) continue;
        node->version->major = R.from->version->major;
        node->version->minor = R.from->version->minor;
      }
      conflicted.set(key, OperationPair{std::move(L), R});
      warn(key, "new file version on both sides");
      return;
    }
    if (is(L, OperationType::REMOVE) && is(R, OperationType::UPDATE)) {
      standard.set(key, {L});
      warn(key, "local deletion -> remote deletion");
      return;
    }
    // A content change the user made to a file the platform deleted is theirs to settle; only a
    // change of name or place is undone.
    if (is(L, OperationType::UPDATE) && is(R, OperationType::REMOVE) && !hasField(L, ResourceField::LocalSize)) {
      standard.set(key, {revertOperation(L), R});
      warn(key, "remote deletion -> local deletion");
      return;
    }
    conflicted.set(key, OperationPair{std::move(L), R});
    warn(key, "conflicted operation");
  };

  for (const auto& [key, L] : allowed) {
    if (const Operation* R = remote.find(key)) resolveBoth(key, L, *R);
    else standard.set(key, {L});
  }

  // Local additions by path, for items created on both sides under different keys.
  KeysByPath localAdditions;
  for (const auto& [key, operation] : allowed)
    if (is(operation, OperationType::ADD) && !remote.contains(key))
      localAdditions[toNfd(operation.from->relativePath)].push_back(key);

  std::vector<ResourceKey> withdrawn;
  for (const auto& [key, R] : remote) {
    if (allowed.contains(key)) continue;
    if (is(R, OperationType::ADD)) {
      auto found = localAdditions.find(toNfd(R.from->relativePath));
      if (found != localAdditions.end() && !found->second.empty()) {
        const ResourceKey localKey = found->second.front();
        found->second.pop_front();
        withdrawn.push_back(localKey);
        const Operation& L = allowed.at(localKey);
        const bool bothFolders = L.from->isDir() && R.from->isDir();
        const bool sameFile = !L.from->isDir() && !R.from->isDir() &&
                              sameBytes(*L.from, *R.from, key, externalId, context);
        if ((bothFolders || sameFile) && agreements.record(TreeAction::add, recordedAs(*R.from, *L.from))) {
          Logger(LogKind::info, "resolveOperations", context.log)(Json{{"id", key}}, "identical ADD on both sides");
          continue;
        }
        conflicted.set(key, OperationPair{L, R});
        warn(key, "conflicted ADD on both sides");
        continue;
      }
    }
    standard.set(key, {R});
  }
  for (auto key : withdrawn) standard.erase(key);

  result.forbiddenOperations = std::move(localResolution.forbiddenOperations);
  result.agreements = agreements.take();
  Logger(LogKind::info, "resolveOperations", context.log)(
      Json{{"standardOperations", standard.size()},
           {"conflictedOperations", conflicted.size()},
           {"forbiddenOperations", result.forbiddenOperations.size()}});
  return result;
}

}  // namespace tessary::sync
