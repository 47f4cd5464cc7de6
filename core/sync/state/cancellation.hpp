#pragma once
#include <functional>
#include <string>

#include "core/sync/state/sync_state.hpp"

namespace tessary::sync {

// The point where a running pass notices that the user switched the box off: when the box's
// mode is CANCELLATION_REQUESTED, the box is set to {UNSYNCED, not dirty, AUTO, no handlers}
// and a SyncError "Cancellation requested by user" {externalId} ends the work. Otherwise, or
// when the box has no state, nothing happens.
void checkCancellation(SyncState& state, const std::string& externalId);

// checkCancellation on `state`, for the parts that are handed the check (the platform listing).
std::function<void(const std::string& externalId)> cancellationOf(SyncState& state);

}  // namespace tessary::sync
