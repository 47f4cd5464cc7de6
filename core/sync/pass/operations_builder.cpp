/*
 * Runs a box's detection from the kept internal tree to reconciled operations. Each side is turned
 * into an operation map against that tree, the local map is checked against the user's rights, and
 * only then are the two sides reconciled. Resolution steps return their log lines as notes, which
 * are written here after each step. A full pass ends by recording agreements, a local pass by
 * storing forbidden operations.
 */
#include "core/sync/pass/operations_builder.hpp"

#include "core/platform/logger.hpp"
#include "core/sync/pass/log_notes.hpp"
#include "core/sync/pass/side_detection.hpp"
#include "core/sync/reconcile/mass_deletion.hpp"

namespace tessary::sync {

LocalResolution reconcileLocal(OperationMap local, const ResourceTree& internal, const ReconciliationReads& reads) {
  // The rights are worked out from the local operations, so this has to come before the map is
  // moved into the resolution.
  const BoxRights rights = rightsForPass(local, internal, reads.login, reads.readRoles, reads.log);
  LocalResolution resolution = resolveLocalOperations(std::move(local), internal, rights);
  writeNotes(resolution.notes, reads.log);
  return resolution;
}

Resolution reconcileBoth(OperationMap local, const OperationMap& remote, const ResourceTree& internal,
                         const std::string& externalId, const ReconciliationReads& reads) {
  LocalResolution localResolution = reconcileLocal(std::move(local), internal, reads);
  // Candidates come from the allowed local operations, so a change the rights check refused never
  // costs a byte comparison. The answers must be ready before the resolution below, which takes
  // them as plain input.
  const IdenticalContents identical = identicalContents(
      sameBytesCandidates(localResolution.allowedOperations, remote), reads.compare, reads.log);
  Resolution resolution = resolveOperations(std::move(localResolution), remote, internal, externalId, identical);
  writeNotes(resolution.notes, reads.log);
  return resolution;
}

OperationsBuilder::OperationsBuilder(KeptState& kept, const BoxFolders& folders,
                                     const RemoteTree& remote, const SphereRights& rights,
                                     const RemoteResources& resources)
    : kept_(kept), folders_(folders), remote_(remote), rights_(rights), resources_(resources) {}

ReconciliationReads OperationsBuilder::readsFor(const std::string& externalId,
                                                const platform::CallContext& context) const {
  // Two of these callbacks hold the context by reference and the builder by pointer, so the result
  // must not outlive either; both callers use it within a single call. A missing login becomes an
  // empty string.
  return ReconciliationReads{
      context.auth.data.login.value_or(""),
      [this, externalId, &context] { return rights_.getCachedSphereRights(externalId, context); },
      [this, &context](const ResourceNode& local, const ResourceNode& remote) {
        return sameBytes(folders_, resources_, local, remote, context);
      },
      context.log};
}

Resolution OperationsBuilder::buildOperations(const std::string& externalId,
                                              const platform::CallContext& context) const {
  // The internal tree is read where it is kept, not copied; it is let go before the
  // agreements change it, so that change does not copy it either.
  std::shared_ptr<const ResourceTree> internal = kept_.internalTree(externalId);
  // Declared outside the block so that it survives while both operation maps are released before
  // the mass deletion check.
  Resolution resolution;
  {
    // Each side is compared as it is read: neither the platform's tree nor the folder's is
    // held beside the internal one.
    OperationMap remoteOperations;
    {
      // The detection keeps a reference to the internal tree and its own tables of items; the
      // inner scope frees those tables before the local folder is scanned.
      SideDetection remote(TreeType::Remote, *internal);
      remote_.listEach(externalId, context, [&remote](ResourceNode&& item) { remote.appendListed(std::move(item)); });
      remoteOperations = std::move(remote).finish();
    }
    OperationMap localOperations = detectLocalOperations(folders_, externalId, *internal);
    resolution = reconcileBoth(std::move(localOperations), remoteOperations, *internal, externalId,
                               readsFor(externalId, context));
  }
  holdMassDeletion(resolution, *internal, externalId);
  // The notes from reconciliation were written and cleared in reconcileBoth, so this writes just
  // the ones added by the mass deletion check.
  writeNotes(resolution.notes, context.log);
  internal.reset();
  // Comes last, so a failure in reading, reconciling or holding back leaves the agreements of this
  // pass unrecorded.
  kept_.recordAgreements(externalId, resolution.agreements);
  return resolution;
}

LocalResolution OperationsBuilder::buildLocalOperations(const std::string& externalId,
                                                        const platform::CallContext& context) const {
  const platform::Logger info(platform::LogKind::info, "buildLocalOperations", context.log);
  info("Creating diff from local");
  const std::shared_ptr<const ResourceTree> internal = kept_.internalTree(externalId);
  OperationMap localOperations = detectLocalOperations(folders_, externalId, *internal);
  info("Processing sync operations");
  LocalResolution resolution = reconcileLocal(std::move(localOperations), *internal, readsFor(externalId, context));

  // A copy is stored, since the resolution itself goes back to the caller with its forbidden
  // operations intact.
  kept_.keepForbidden(externalId, ForbiddenOperations(resolution.forbiddenOperations));
  return resolution;
}

}  // namespace tessary::sync
