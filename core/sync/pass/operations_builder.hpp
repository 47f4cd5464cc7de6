#pragma once
#include <optional>
#include <string>

#include "core/platform/call_context.hpp"
#include "core/sync/pass/same_bytes.hpp"
#include "core/sync/pass/sphere_rights.hpp"
#include "core/sync/local/box_folders.hpp"
#include "core/sync/model/operation_maps.hpp"
#include "core/sync/reconcile/operation_resolution.hpp"
#include "core/sync/remote/remote_resources.hpp"
#include "core/sync/remote/remote_tree.hpp"
#include "core/sync/state/kept_state.hpp"

namespace tessary::sync {

// What reconciliation needs read before it runs: the user's login, how to read their roles,
// how to compare a local file with the platform's, and where the lines go.
struct ReconciliationReads {
  std::string login;
  RolesReader readRoles;
  ContentComparison compare;
  std::optional<platform::LogContext> log;
};

// The local side: the rights are read first (only when needed), then the pure resolution; its
// lines are written.
LocalResolution reconcileLocal(OperationMap local, const ResourceTree& internal, const ReconciliationReads& reads);

// Both sides: the local side as above, then the pairs that only their bytes can tell apart are
// compared, then the pure resolution is handed the answers; its lines are written.
Resolution reconcileBoth(OperationMap local, const OperationMap& remote, const ResourceTree& internal,
                         const std::string& externalId, const ReconciliationReads& reads);

// The detection of a box: its three trees (the folder on disk, the platform's listing, the kept
// internal tree), the operations of each side, what reconciliation needs read (the user's
// rights, the bytes of files changed on both sides), and their reconciliation; what both sides
// agree on is recorded here, since reconciliation itself never writes the kept state.
class OperationsBuilder {
 public:
  OperationsBuilder(KeptState& kept, const BoxFolders& folders, const RemoteTree& remote,
                    const SphereRights& rights, const RemoteResources& resources);

  // One full pass's operations, with a mass deletion held back. A tree that cannot be built
  // fails the whole detection (nothing of the pass runs).
  Resolution buildOperations(const std::string& externalId, const platform::CallContext& context) const;

  // The local side alone (after an item is unlocked); its forbidden operations replace the
  // box's, which keeps its conflicts.
  LocalResolution buildLocalOperations(const std::string& externalId, const platform::CallContext& context) const;

 private:
  ReconciliationReads readsFor(const std::string& externalId, const platform::CallContext& context) const;

  KeptState& kept_;
  const BoxFolders& folders_;
  const RemoteTree& remote_;
  const SphereRights& rights_;
  const RemoteResources& resources_;
};

}  // namespace tessary::sync
