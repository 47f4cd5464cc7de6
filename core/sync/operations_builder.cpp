/*
 * Detects what changed in one box by comparing trees with a single snapshot of the internal tree,
 * then passes the operation maps to the resolver. A full pass reads the internal, remote and local
 * trees and returns the reconciled result. A local pass never asks for the remote tree, and is the
 * one that writes to the box's stored operations here.
 */
#include "core/sync/operations_builder.hpp"

#include "core/platform/logger.hpp"
#include "core/sync/local_scan.hpp"
#include "core/sync/local_tree.hpp"
#include "core/sync/mass_deletion.hpp"
#include "core/sync/operation_detection.hpp"

namespace tessary::sync {

namespace {

// The local tree against the very internal tree the detection compares with.
ResourceTree localTreeOf(const BoxFolders& folders, const ResourceTree& internal, const std::string& externalId) {
  return buildLocalTree(externalId, buildEntries(folders.boxFolder(externalId)), internal);
}

}  // namespace

OperationsBuilder::OperationsBuilder(SyncState& state, InternalTree& internal, const BoxFolders& folders,
                                     const RemoteTree& remote, const OperationsResolver& resolver)
    : state_(state), internal_(internal), folders_(folders), remote_(remote), resolver_(resolver) {}

Resolution OperationsBuilder::buildOperations(const std::string& externalId,
                                              const platform::CallContext& context) const {
  const ResourceTree internal = internal_.buildInternalTree(externalId);
  const ResourceTree remote = remote_.buildRemoteTree(externalId, context);
  const ResourceTree local = localTreeOf(folders_, internal, externalId);
  // Both sides are measured from the same base, so an item changed on both sides has its two
  // operations under one key for the resolver to pair.
  OperationMap remoteOperations = processOperations(remote, internal);
  OperationMap localOperations = processOperations(local, internal);
  Resolution resolution = resolver_.resolveOperations(std::move(localOperations), std::move(remoteOperations),
                                                      internal, externalId, context);
  // Runs on the reconciled result, in place, so what it holds back is already out of the
  // resolution returned below.
  holdMassDeletion(resolution, internal, externalId, context.log);
  return resolution;
}

LocalResolution OperationsBuilder::buildLocalOperations(const std::string& externalId,
                                                        const platform::CallContext& context) const {
  const platform::Logger info(platform::LogKind::info, "buildLocalOperations", context.log);
  info("Creating diff from local");
  const ResourceTree internal = internal_.buildInternalTree(externalId);
  const ResourceTree local = localTreeOf(folders_, internal, externalId);
  info("Processing sync operations");
  LocalResolution resolution =
      resolver_.resolveLocalOperations(processOperations(local, internal), internal, externalId, context);

  BoxOperations stored;
  // The box's operations are stored as one value, so the conflicts are carried over first;
  // starting from an empty value alone would drop them. A box with nothing stored keeps an empty
  // conflict map.
  if (auto current = state_.getBoxOperations(externalId)) stored.conflicted = std::move(current->conflicted);
  // Copied rather than moved, because the caller still receives these operations in the returned
  // resolution.
  stored.forbidden = ForbiddenOperations(resolution.forbiddenOperations);
  state_.setBoxOperations(externalId, std::move(stored));
  return resolution;
}

}  // namespace tessary::sync
