#pragma once
#include <cstdint>
#include <utility>
#include <variant>
#include <vector>

#include "core/sync/model/log_note.hpp"
#include "core/sync/model/operation.hpp"
#include "core/sync/model/ordered_map.hpp"
#include "core/sync/model/resource_tree.hpp"

namespace tessary::sync {

// The resource key of an operation map: the platform id, or the local identity of an item
// that exists only locally.
using ResourceKey = std::int64_t;
using OperationPair = std::pair<Operation, Operation>;  // [local, remote] or [remove, add]
using ForbiddenEntry = std::variant<Operation, OperationPair>;

// An item both sides already agree on, to be recorded in the box's internal tree as it is.
struct Agreement {
  TreeAction action;
  ResourceNode node;

  friend bool operator==(const Agreement&, const Agreement&) = default;
};

using OperationMap = OrderedMap<ResourceKey, Operation>;                    // detection output, by key
using StandardOperations = OrderedMap<ResourceKey, std::vector<Operation>>; // a key's operations, run in order
using ConflictedOperations = OrderedMap<ResourceKey, OperationPair>;        // [local, remote]
using ForbiddenOperations = OrderedMap<ResourceKey, ForbiddenEntry>;        // Operation, or [forbidden remove, add]

// The local side alone, after the rights check; `notes`: the lines it logs, for the caller to write.
struct LocalResolution {
  OperationMap allowedOperations;
  ForbiddenOperations forbiddenOperations;
  std::vector<LogNote> notes;
};

// Both sides reconciled: what the tasks run, what waits for the user, and what both sides
// agree on already (in the order it is to be recorded).
struct Resolution {
  StandardOperations standardOperations;
  ConflictedOperations conflictedOperations;
  ForbiddenOperations forbiddenOperations;
  std::vector<Agreement> agreements;
  std::vector<LogNote> notes;  // the lines it logs, for the caller to write
};

}  // namespace tessary::sync
