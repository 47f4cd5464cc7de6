#pragma once
#include <nlohmann/json.hpp>

#include "core/sync/control/sync_control.hpp"
#include "core/sync/state/sync_state.hpp"

namespace tessary::sync {

// What the screens see of the engine: {"boxes": {externalId: {"name", "status", "mode",
// "dirty", "updatedAt", "progress"}}, "errorCount"}. Status and mode are their numbers;
// progress is {"filesDone", "filesTotal", "bytesDone", "bytesTotal"} while a pass runs, else
// null. Reads the state without copying trees.
nlohmann::ordered_json syncStateSnapshot(const SyncState& state, const SyncControl& control);

}  // namespace tessary::sync
