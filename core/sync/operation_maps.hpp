#pragma once
#include <vector>

#include "core/sync/box_state.hpp"
#include "core/sync/operation.hpp"
#include "core/sync/ordered_map.hpp"

namespace tessary::sync {

using OperationMap = OrderedMap<ResourceKey, Operation>;                    // detection output, by key
using StandardOperations = OrderedMap<ResourceKey, std::vector<Operation>>; // a key's operations, run in order
using ConflictedOperations = OrderedMap<ResourceKey, OperationPair>;        // [local, remote]
using ForbiddenOperations = OrderedMap<ResourceKey, ForbiddenEntry>;        // Operation, or [forbidden remove, add]

// The local side alone, after the rights check.
struct LocalResolution {
  OperationMap allowedOperations;
  ForbiddenOperations forbiddenOperations;
};

// Both sides reconciled: what the tasks run, and what waits for the user.
struct Resolution {
  StandardOperations standardOperations;
  ConflictedOperations conflictedOperations;
  ForbiddenOperations forbiddenOperations;
};

}  // namespace tessary::sync
