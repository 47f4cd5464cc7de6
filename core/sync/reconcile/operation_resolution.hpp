#pragma once
#include <functional>
#include <string>
#include <vector>

#include "core/platform/call_context.hpp"
#include "core/sync/model/operation.hpp"
#include "core/sync/model/operation_maps.hpp"
#include "core/sync/model/resource_tree.hpp"

namespace tessary::sync {

// The operation that undoes a local add, update or remove, or a remote add (same nodes and
// diff). Any other fails with "Failed to revert operation <source> <type>".
Operation revertOperation(const Operation& operation);

// Reconciles the operations of one pass: the rights of the local side, then local against
// remote, item by item.
class OperationsResolver {
 public:
  // The user's roles in the box's sphere (may ask the platform; may throw).
  using RightsSource =
      std::function<std::vector<std::string>(const std::string& externalId, const platform::CallContext&)>;
  // Whether the local file and the platform's file hold the same bytes (may throw).
  using SameBytes = std::function<bool(const ResourceNode& local, const ResourceNode& remote,
                                         const std::string& externalId, const platform::CallContext&)>;

  OperationsResolver(RightsSource rights, SameBytes sameBytes);

  // Replaced files merged into content updates, then the rights check: allowed, forbidden (with
  // their cause), or left out of the pass when the check could not be made. `internal` is the
  // tree the detection used.
  LocalResolution resolveLocalOperations(OperationMap local, const ResourceTree& internal,
                                         const std::string& externalId,
                                         const platform::CallContext& context) const;

  // The standard operations to run (local keys first, then remote ones), the conflicts for the
  // user, the forbidden local operations, and the agreements: items both sides already agree on,
  // which the caller records in the box's internal tree (this never writes the kept state).
  Resolution resolveOperations(OperationMap local, OperationMap remote, const ResourceTree& internal,
                               const std::string& externalId, const platform::CallContext& context) const;

 private:
  bool sameBytes(const ResourceNode& local, const ResourceNode& remote, ResourceKey key,
                   const std::string& externalId, const platform::CallContext& context) const;

  RightsSource rights_;
  SameBytes sameBytes_;
};

}  // namespace tessary::sync
