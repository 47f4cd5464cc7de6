/*
 * Ends a running pass by throwing a SyncError when the user has switched its box off or paused
 * synchronisation. One route goes through KeptState and may change the box, the other only reads
 * SyncState. Both look at the switch-off first, so a box that is also paused reports the
 * cancellation.
 */
#include "core/sync/state/cancellation.hpp"

namespace tessary::sync {

void checkSwitchOff(KeptState& kept, const std::string& externalId) {
  if (kept.stopIfSwitchedOff(externalId)) throw SyncError("Cancellation requested by user", {{"externalId", externalId}});
}

void checkCancellation(KeptState& kept, const std::string& externalId) {
  checkSwitchOff(kept, externalId);
  if (kept.view().paused()) {
    throw SyncError("Synchronisation paused", {{"externalId", externalId}, {"paused", true}});
  }
}

void checkStopRequested(const SyncState& state, const std::string& externalId) {
  bool requested = false;
  state.readBox(externalId, [&](const BoxState& box) {
    requested = box.mode == SyncMode::CANCELLATION_REQUESTED;
  });
  if (requested) throw SyncError("Cancellation requested by user", {{"externalId", externalId}});
  if (state.paused()) {
    throw SyncError("Synchronisation paused", {{"externalId", externalId}, {"paused", true}});
  }
}

// The returned function holds `state` by reference and must not outlive it.
std::function<void(const std::string&)> stopCheckOf(const SyncState& state) {
  return [&state](const std::string& externalId) { checkStopRequested(state, externalId); };
}

}  // namespace tessary::sync
