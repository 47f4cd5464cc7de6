#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/sync/state/internal_tree.hpp"
#include "core/sync/state/sync_state.hpp"

namespace tessary::sync {

class SyncStore;

// How a pass may begin: the check of a switch-off or a pause and the start are one write.
enum class PassStart { started, switchedOff, paused };
// How a pass's last write went: recorded, started again (the box changed meanwhile), or
// stopped by a switch-off that landed before it.
enum class PassEnd { finished, dirty, cancelled };

// The one door to the engine's kept state (the boxes with their internal trees, what the
// passes left for the user, the pause). Each intent is one write under the state's lock, so a
// store snapshot or another thread sees it done or not done, never half; reads go through
// view(). Nothing else of the engine holds the state mutably.
class KeptState {
 public:
  // Without a store, clearStore() clears nothing on disk (tests, tools).
  explicit KeptState(SyncState& state, SyncStore* store = nullptr);

  const SyncState& view() const { return state_; }
  // The box's internal tree as it stands, shared rather than copied (see InternalTree).
  std::shared_ptr<const ResourceTree> internalTree(const std::string& externalId) const;
  ResourceNode withRelativePath(ResourceNode resource, const std::string& externalId) const;

  // ---- the program
  // The start-up read of the store file, once per process; a box the last run left mid-pass
  // (FORCED) is set back to AUTO. false when no file was read.
  bool loadStored();
  // Pending box changes written now; throws when they could not be.
  void flush();
  void pause(bool paused);
  // Every box off; a running pass is asked to stop (the user's reset, first step).
  void switchAllOff();
  // The store file emptied and written now (the user's reset, last step).
  void clearStore();
  void setChangeListener(std::function<void()> listener);

  // ---- boxes
  // A box in full: one the platform lists for the first time (off), or one restored.
  void putBox(const std::string& externalId, BoxState box);
  // A box the platform no longer lists; false when it had no state.
  bool forgetBox(const std::string& externalId);
  void renameBox(const std::string& externalId, const std::string& name);
  // SYNCED also stamps the time it was reached.
  void setStatus(const std::string& externalId, SyncStatus status);
  void setMode(const std::string& externalId, SyncMode mode);
  // The box changed while a pass could not take it: the next pass (or the running one, once
  // more) takes it.
  void markDirty(const std::string& externalId);
  // Only a box that takes part: the pass that follows the resume, or the next pass, takes it.
  void markForNextPass(const std::string& externalId);
  // Paused in the middle of a change: the resume's pass finishes it.
  void waitForResume(const std::string& externalId);
  // A cancellation asked for while no pass ran would stop the pass a switch-on starts.
  void dropCancellation(const std::string& externalId);
  // The user's switch-off: a running pass is asked to stop, the box goes UNSYNCED and what its
  // last pass left for the user is dropped. false when the box has no state.
  bool switchOff(const std::string& externalId);
  // The platform switched the box off: it stays known, with its folder and topic.
  void switchedOffOnPlatform(const std::string& externalId);
  // Where the box's files are kept, once its local side has been moved to match.
  void setStorage(const std::string& externalId, BoxStorage storage);
  // The user's roles in the box, as the platform answered them.
  void cacheRoles(const std::string& externalId, std::vector<std::string> roles);
  // A handler of a push message starts or ends on the box (SYNCED waits for the last one).
  void handlerStarted(const std::string& externalId);
  void handlerEnded(const std::string& externalId);

  // ---- passes
  PassStart beginPass(const std::string& externalId);
  // What the pass left for the user and its end, with the check of a switch-off before it.
  PassEnd endPass(const std::string& externalId, BoxOperations found);
  // The pass failed: the box says so, its failure alone among the exceptions.
  void passFailed(const std::string& externalId, FailureRecord failure);
  // A pause stopped the pass: the box stays on, marked for the resume's pass.
  void passPaused(const std::string& externalId);
  // A switch-off asked for during the pass is carried out (see stopIfSwitchedOff).
  void passSwitchedOff(const std::string& externalId);
  // When the box's mode is CANCELLATION_REQUESTED: the box is set off ({UNSYNCED, not dirty,
  // AUTO, no handlers}) and true is returned.
  bool stopIfSwitchedOff(const std::string& externalId);

  // ---- what passes and choices leave for the user
  // The local side's refused changes of a new look at the box; its conflicts stay, its
  // failures go.
  void keepForbidden(const std::string& externalId, ForbiddenOperations forbidden);
  // Failures added to those shown; the box shows ERROR unless it is off.
  void addFailures(const std::string& externalId, const std::vector<FailureRecord>& failures);
  // Entries that a choice settled leave the screen.
  void settleEntries(const std::string& externalId, const std::function<void(BoxOperations&)>& remove);
  // A failure that stands while its cause does (a folder that cannot follow the sphere's
  // name, a refused topic): `previous` leaves, `record` joins; a box taking part and not in a
  // pass shows ERROR.
  void replaceStandingError(const std::string& externalId, const std::optional<FailureRecord>& previous,
                            const std::optional<FailureRecord>& record);

  // ---- the internal tree: what both sides agree on
  void record(const std::string& externalId, const std::vector<TreeStep>& steps);
  // One node, on the box its sphere names.
  void recordNode(TreeAction action, const ResourceNode& node);
  void recordAgreements(const std::string& externalId, const std::vector<Agreement>& agreements);
  void resetTree(const std::string& externalId);

 private:
  SyncState& state_;
  SyncStore* store_;
  InternalTree internal_;
};

}  // namespace tessary::sync
