/*
 * Builds the JSON picture of the boxes in two steps: the recorded fields in one walk over the
 * state, then each box's progress from the control.
 */
#include "core/sync/control/state_snapshot.hpp"

namespace tessary::sync {

nlohmann::ordered_json syncStateSnapshot(const SyncState& state, const SyncControl& control) {
  nlohmann::ordered_json boxes = nlohmann::ordered_json::object();
  state.forEachBox([&](const std::string& externalId, const BoxState& box) {
    boxes[externalId] = {{"name", box.name},
                         {"status", static_cast<int>(box.status)},
                         {"mode", static_cast<int>(box.mode)},
                         {"dirty", box.dirty},
                         {"updatedAt", box.updatedAt},
                         {"storage", boxStorageName(box.storage)},
                         {"progress", nullptr}};
  });
  // Progress is read outside the state's lock (the control has its own).
  for (auto& [externalId, entry] : boxes.items()) {
    // A box without running progress keeps the null set above, so the key is present either way.
    if (auto progress = control.progress(externalId)) {
      entry["progress"] = {{"filesDone", progress->filesDone},
                           {"filesTotal", progress->filesTotal},
                           {"bytesDone", progress->bytesDone},
                           {"bytesTotal", progress->bytesTotal}};
    }
  }
  // The error count and the paused flag are read by separate calls after the walk, so they can be
  // slightly newer than the box entries.
  return {{"boxes", std::move(boxes)}, {"errorCount", state.errorCount()}, {"paused", state.paused()}};
}

}  // namespace tessary::sync
