#pragma once
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/sync/model/operation.hpp"
#include "core/sync/model/operation_maps.hpp"
#include "core/sync/model/resource_tree.hpp"

namespace tessary::sync {

// The operation that undoes a local add, update or remove, or a remote add (same nodes and
// diff). Any other fails with "Failed to revert operation <source> <type>".
Operation revertOperation(const Operation& operation);

// The user's rights in the box as read before reconciliation: their login, and their roles in
// the box's sphere, or none when they could not be read (the operations that need them wait
// for a later pass).
struct BoxRights {
  std::string login;
  std::optional<std::vector<std::string>> roles;
};

// Whether the ownership check of one of these local operations needs the user's roles: the
// caller reads them (a request when the box has none kept) only then.
bool rolesNeeded(const OperationMap& local, const ResourceTree& internal, const std::string& login);

// Two files that look changed on both sides with the same size: only their bytes tell whether
// both sides already hold the same content. `key` is the key reconciliation asks about (the
// remote one for items added on both sides).
struct SameBytesCandidate {
  ResourceKey key;
  ResourceNode local;
  ResourceNode remote;
};

// The keys of the candidates found to hold the same bytes.
using IdenticalContents = std::unordered_set<ResourceKey>;

// Replaced files merged into content updates, then the rights check: allowed, forbidden (with
// their cause), or left out of the pass when the check needed roles that could not be read.
// `internal` is the tree the detection used.
LocalResolution resolveLocalOperations(OperationMap local, const ResourceTree& internal, const BoxRights& rights);

// The pairs resolveOperations compares by content, given the allowed local operations: the
// caller compares them before reconciliation and hands in the answers.
std::vector<SameBytesCandidate> sameBytesCandidates(const OperationMap& allowedLocal, const OperationMap& remote);

// The standard operations to run (local keys first, then remote ones), the conflicts for the
// user, the forbidden local operations, and the agreements: items both sides already agree on,
// which the caller records in the box's internal tree (this never writes the kept state).
// `identical`: the candidates (above) that hold the same bytes.
Resolution resolveOperations(LocalResolution local, const OperationMap& remote, const ResourceTree& internal,
                             const std::string& externalId, const IdenticalContents& identical);

}  // namespace tessary::sync
