#include "core/sync/state/cancellation.hpp"

namespace tessary::sync {

void checkSwitchOff(SyncState& state, const std::string& externalId) {
  // Checks run between every pair of listing requests: a plain read first, so a pass that goes
  // on costs no write of the store.
  bool requested = false;
  state.readBox(externalId, [&](const BoxState& box) {
    requested = box.mode == SyncMode::CANCELLATION_REQUESTED;
  });
  if (!requested) return;

  bool cancelled = false;
  state.updateBox(externalId, [&](BoxState& box) {
    if (box.mode != SyncMode::CANCELLATION_REQUESTED) return;  // taken back meanwhile
    cancelled = true;
    box.status = SyncStatus::UNSYNCED;
    box.dirty = false;
    box.mode = SyncMode::AUTO;
    box.processCounter = 0;
  });
  if (cancelled) throw SyncError("Cancellation requested by user", {{"externalId", externalId}});
}

void checkCancellation(SyncState& state, const std::string& externalId) {
  checkSwitchOff(state, externalId);
  if (state.paused()) {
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

std::function<void(const std::string&)> stopCheckOf(const SyncState& state) {
  return [&state](const std::string& externalId) { checkStopRequested(state, externalId); };
}

}  // namespace tessary::sync
