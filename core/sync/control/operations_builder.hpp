#pragma once
#include <string>

#include "core/platform/call_context.hpp"
#include "core/sync/local/box_folders.hpp"
#include "core/sync/state/internal_tree.hpp"
#include "core/sync/model/operation_maps.hpp"
#include "core/sync/reconcile/operation_resolution.hpp"
#include "core/sync/remote/remote_tree.hpp"
#include "core/sync/state/sync_state.hpp"

namespace tessary::sync {

// The detection of a box: its three trees (the folder on disk, the platform's listing, the kept
// internal tree), the operations of each side, and their reconciliation; what both sides agree
// on is recorded here, since reconciliation itself never writes the kept state.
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
