/*
 * Works out what a box's sync has to do by comparing trees with the internal tree, the record of
 * the last agreed state. buildOperations compares both the remote and the local tree and lets the
 * resolver combine the two sets of differences. buildLocalOperations looks at the disk alone,
 * records no agreements and stores the forbidden operations in the box's state.
 */
#include "core/sync/control/operations_builder.hpp"

#include "core/platform/logger.hpp"
#include "core/sync/local/local_tree.hpp"
#include "core/sync/reconcile/mass_deletion.hpp"
#include "core/sync/reconcile/operation_detection.hpp"

namespace tessary::sync {

OperationsBuilder::OperationsBuilder(SyncState& state, InternalTree& internal, const BoxFolders& folders,
                                     const RemoteTree& remote, const OperationsResolver& resolver)
    : state_(state), internal_(internal), folders_(folders), remote_(remote), resolver_(resolver) {}

Resolution OperationsBuilder::buildOperations(const std::string& externalId,
                                              const platform::CallContext& context) const {
  // The internal tree is read where it is kept, not copied; it is let go before the
  // agreements change it, so that change does not copy it either.
  std::shared_ptr<const ResourceTree> internal = internal_.snapshotInternalTree(externalId);
  Resolution resolution;
  {
    OperationMap remoteOperations;
    {
      // The inner block frees the remote tree once its differences are known, so it is not in
      // memory together with the local one.
      const ResourceTree remote = remote_.buildRemoteTree(externalId, context, nullptr, internal->size());
      remoteOperations = processOperations(remote, *internal);
    }
    OperationMap localOperations;
    {
      const ResourceTree local = buildLocalTree(folders_, externalId, *internal);
      localOperations = processOperations(local, *internal);
    }
    resolution = resolver_.resolveOperations(std::move(localOperations), std::move(remoteOperations), *internal,
                                             externalId, context);
  }
  // Still needs the internal tree, so it comes before the reset.
  holdMassDeletion(resolution, *internal, externalId, context.log);
  internal.reset();
  // Done last, so an exception while building or resolving leaves the agreements unrecorded.
  internal_.recordAgreements(externalId, resolution.agreements);
  return resolution;
}

LocalResolution OperationsBuilder::buildLocalOperations(const std::string& externalId,
                                                        const platform::CallContext& context) const {
  const platform::Logger info(platform::LogKind::info, "buildLocalOperations", context.log);
  info("Creating diff from local");
  const std::shared_ptr<const ResourceTree> internal = internal_.snapshotInternalTree(externalId);
  const ResourceTree local = buildLocalTree(folders_, externalId, *internal);
  info("Processing sync operations");
  LocalResolution resolution =
      resolver_.resolveLocalOperations(processOperations(local, *internal), *internal, externalId, context);

  BoxOperations stored;
  // stored starts out empty and replaces the box's operations, so the known conflicts are carried
  // over; without this line a local diff would wipe them.
  if (auto current = state_.getBoxOperations(externalId)) stored.conflicted = std::move(current->conflicted);
  stored.forbidden = ForbiddenOperations(resolution.forbiddenOperations);
  state_.setBoxOperations(externalId, std::move(stored));
  return resolution;
}

}  // namespace tessary::sync
