#pragma once
#include <vector>

#include "core/sync/model/operation.hpp"
#include "core/sync/model/operation_maps.hpp"
#include "core/sync/model/resource_tree.hpp"

namespace tessary::sync {

// The fields of `node` (from the compared tree of `source`) that differ from the internal
// node: name, parent_id, is_deleted, is_locked, ext, then the content of a file (LocalSize for
// the local side, Size for the platform's), in this order. Values compare exactly.
std::vector<ResourceField> compareFields(const ResourceNode& node, const ResourceNode& internalNode,
                                         TreeType source);

// Every difference between a Local or Remote tree and the internal tree: adds and updates in
// the compared tree's pre-order, then removes in the internal tree's pre-order (a removed
// folder is one remove covering its contents). Costs one walk of each tree.
OperationMap processOperations(const ResourceTree& compared, const ResourceTree& internal);

}  // namespace tessary::sync
