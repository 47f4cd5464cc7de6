#pragma once
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/platform/call_context.hpp"
#include "core/sync/errors/sync_error_entries.hpp"

namespace tessary::sync {

class SyncEngine;

// The errors screen's side of the engine: every box's entries, read from the kept operations
// as they stand, and the user's choice on one of them.
class SyncErrorChoices {
 public:
  explicit SyncErrorChoices(SyncEngine& engine) : engine_(engine) {}

  // {externalId: [entry, ...]} in the order of the state's operations; only boxes that have a
  // state and at least one entry. `login` is the signed-in user's (the admin rule).
  nlohmann::ordered_json syncErrors(const std::string& login) const;
  // One box's entries; none for a box without state.
  std::vector<SyncErrorEntry> boxEntries(const std::string& externalId, const std::string& login) const;

  // Runs the choice's steps one after the other on the box's lane (a failing step does not stop
  // the next), then the box's full pass. The entry is looked up in the state as it is now, so a
  // stale list never runs what is no longer there. Refuses an unknown box, entry or choice
  // before changing anything. The steps' failures join the box's exceptions after the pass; a
  // failed pass reaches the caller.
  void pickChoice(const std::string& externalId, const std::string& entryId, int choiceId,
                  const platform::CallContext& context);

  // The choice as the state stands now; fails with "Unknown box <id>", "No sync error <entry>
  // in box <id>" or "No choice <n> for sync error <entry>".
  SyncErrorChoice choiceOf(const std::string& externalId, const std::string& entryId, int choiceId,
                           const std::string& login) const;

 private:

  SyncEngine& engine_;
};

}  // namespace tessary::sync
