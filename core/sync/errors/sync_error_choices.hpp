#pragma once
#include <nlohmann/json.hpp>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/platform/call_context.hpp"
#include "core/sync/errors/sync_error_entries.hpp"

namespace tessary::sync {

class SyncEngine;

// What a choice picked for several entries of a box did.
struct PickedChoices {
  std::size_t picked = 0;   // entries that offered the choice and had it carried out
  std::size_t skipped = 0;  // entries gone, not offering the choice, or already being settled
  std::size_t failed = 0;   // picked entries one of whose steps failed
};

// The errors screen's side of the engine: every box's entries, read from the kept operations
// as they stand, and the user's choices on them.
class SyncErrorChoices {
 public:
  explicit SyncErrorChoices(SyncEngine& engine) : engine_(engine) {}

  // {externalId: [entry, ...]} in the order of the state's operations; only boxes that have a
  // state and at least one entry. `login` is the signed-in user's (the admin rule).
  nlohmann::ordered_json syncErrors(const std::string& login) const;
  // The same entries as the errors screen draws them: {externalId: {count, rows}} (see
  // sync_error_rows.hpp), same boxes and order. A box's thousands of entries of one kind are
  // one row here, so the page neither receives nor groups them one by one.
  nlohmann::ordered_json syncErrorRows(const std::string& login) const;
  // One box's entries; none for a box without state.
  std::vector<SyncErrorEntry> boxEntries(const std::string& externalId, const std::string& login) const;

  // Runs the choice's steps one after the other on the box's lane (a failing step does not stop
  // the next), then the box's full pass. The entry is looked up in the state as it is now, so a
  // stale list never runs what is no longer there, and it leaves the kept operations once its
  // steps ran: whatever they did not settle comes back with the pass. Refuses an unknown box,
  // entry or choice before changing anything, and an entry whose choice is under way ("Sync
  // error <entry> in box <id> is already being settled"). The steps' failures join the box's
  // exceptions after the pass, then fail the call with the first one; a failed pass reaches the
  // caller.
  void pickChoice(const std::string& externalId, const std::string& entryId, int choiceId,
                  const platform::CallContext& context);

  // The same choice for several entries of one box: each listed entry that still offers it has
  // its steps run, all on one hold of the box's lane, then ONE pass of the box (none when no
  // step ran). Entries gone, without that choice, listed twice or already being settled are
  // skipped. Refuses an unknown box ("Unknown box <id>").
  PickedChoices pickChoices(const std::string& externalId, const std::vector<std::string>& entryIds, int choiceId,
                            const platform::CallContext& context);

  // The choice as the state stands now; fails with "Unknown box <id>", "No sync error <entry>
  // in box <id>" or "No choice <n> for sync error <entry>".
  SyncErrorChoice choiceOf(const std::string& externalId, const std::string& entryId, int choiceId,
                           const std::string& login) const;

 private:
  // Each box with at least one entry, in the order of the state's operations.
  void forEachBoxWithEntries(
      const std::string& login,
      const std::function<void(const std::string& externalId, const std::vector<SyncErrorEntry>& entries)>& visit) const;

  // The entries whose choice is under way, from the call's start to the end of its pass: a
  // second call (a double click, a second window, a retry) never runs them again.
  class Claims {
   public:
    Claims(SyncErrorChoices& owner, std::string externalId) : owner_(owner), externalId_(std::move(externalId)) {}
    ~Claims();
    Claims(const Claims&) = delete;
    Claims& operator=(const Claims&) = delete;
    // false when the entry is under way already (here or in another call).
    bool take(const std::string& entryId);
    const std::vector<std::string>& taken() const { return taken_; }

   private:
    SyncErrorChoices& owner_;
    std::string externalId_;
    std::vector<std::string> taken_;
  };

  struct Settled {
    PickedChoices counts;
    bool ranSteps = false;
    std::vector<FailureRecord> failures;
  };
  // On the box's lane: the claimed entries' steps, then the settled entries out of the kept
  // operations. `strict`: an entry gone or without the choice fails as choiceOf does.
  Settled settle(const std::string& externalId, const std::vector<std::string>& entryIds, int choiceId,
                 const platform::CallContext& context, bool strict);
  // The pass that follows a choice; the steps' failures are kept on the screen after it.
  void passAfter(const std::string& externalId, const Settled& settled, const platform::CallContext& context);

  SyncEngine& engine_;
  std::mutex claimsMutex_;
  std::set<std::pair<std::string, std::string>> underWay_;  // (box, entry id)
};

}  // namespace tessary::sync
