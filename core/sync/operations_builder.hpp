#pragma once
#include <string>

#include "core/platform/call_context.hpp"
#include "core/sync/box_folders.hpp"
#include "core/sync/internal_tree.hpp"
#include "core/sync/operation_maps.hpp"
#include "core/sync/operation_resolution.hpp"
#include "core/sync/remote_tree.hpp"
#include "core/sync/sync_state.hpp"

namespace tessary::sync {

// The detection of a box: its three trees, the operations of each side, and their
// reconciliation.
class OperationsBuilder {
 public:
  OperationsBuilder(SyncState& state, InternalTree& internal, const BoxFolders& folders,
                    const RemoteTree& remote, const OperationsResolver& resolver);

  // One full pass's operations, with a mass deletion held back. A tree that cannot be built
  // fails the whole detection (nothing of the pass runs).
  Resolution buildOperations(const std::string& externalId, const platform::CallContext& context) const;

  // The local side alone (after an item is unlocked); its forbidden operations replace the
  // box's, which keeps its conflicts.
  LocalResolution buildLocalOperations(const std::string& externalId, const platform::CallContext& context) const;

 private:
  SyncState& state_;
  InternalTree& internal_;
  const BoxFolders& folders_;
  const RemoteTree& remote_;
  const OperationsResolver& resolver_;
};

}  // namespace tessary::sync
