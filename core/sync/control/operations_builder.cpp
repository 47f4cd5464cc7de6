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
  const ResourceTree internal = internal_.buildInternalTree(externalId);
  const ResourceTree remote = remote_.buildRemoteTree(externalId, context);
  const ResourceTree local = buildLocalTree(folders_, externalId, internal);
  OperationMap remoteOperations = processOperations(remote, internal);
  OperationMap localOperations = processOperations(local, internal);
  Resolution resolution = resolver_.resolveOperations(std::move(localOperations), std::move(remoteOperations),
                                                      internal, externalId, context);
  internal_.recordAgreements(externalId, resolution.agreements);
  holdMassDeletion(resolution, internal, externalId, context.log);
  return resolution;
}

LocalResolution OperationsBuilder::buildLocalOperations(const std::string& externalId,
                                                        const platform::CallContext& context) const {
  const platform::Logger info(platform::LogKind::info, "buildLocalOperations", context.log);
  info("Creating diff from local");
  const ResourceTree internal = internal_.buildInternalTree(externalId);
  const ResourceTree local = buildLocalTree(folders_, externalId, internal);
  info("Processing sync operations");
  LocalResolution resolution =
      resolver_.resolveLocalOperations(processOperations(local, internal), internal, externalId, context);

  BoxOperations stored;
  if (auto current = state_.getBoxOperations(externalId)) stored.conflicted = std::move(current->conflicted);
  stored.forbidden = ForbiddenOperations(resolution.forbiddenOperations);
  state_.setBoxOperations(externalId, std::move(stored));
  return resolution;
}

}  // namespace tessary::sync
