#pragma once
#include <functional>
#include <string>

#include "core/sync/state/kept_state.hpp"
#include "core/sync/state/sync_state.hpp"

namespace tessary::sync {

// The point where a running pass notices that the user switched the box off: when the box's
// mode is CANCELLATION_REQUESTED, the box is set to {UNSYNCED, not dirty, AUTO, no handlers}
// and a SyncError "Cancellation requested by user" {externalId} ends the work. Otherwise, or
// when the box has no state, nothing happens.
void checkSwitchOff(KeptState& kept, const std::string& externalId);

// checkSwitchOff, then the user's pause: while synchronisation is paused a SyncError
// "Synchronisation paused" {externalId, paused: true} ends the work and leaves the box as it
// is (the control marks it for the pass that follows the resume).
void checkCancellation(KeptState& kept, const std::string& externalId);

// The same two errors as checkCancellation, but only read: the box is left as it is, and the
// control that ends the pass turns a switched-off box off. For the parts handed a check (the
// platform listing), which never write the kept state.
void checkStopRequested(const SyncState& state, const std::string& externalId);

// checkStopRequested on `state`.
std::function<void(const std::string& externalId)> stopCheckOf(const SyncState& state);

}  // namespace tessary::sync
