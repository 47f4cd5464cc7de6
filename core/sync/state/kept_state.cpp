/*
 * Turns what happens to a box (a pass starting or ending, a pause, a switch-off, a failure to
 * show) into a change of its status, mode, dirty mark and entries, made by a callback that
 * SyncState runs under its lock. beginPass sets the box IN_PROGRESS and FORCED and clears dirty;
 * events during the pass set the mark again, and endPass reads it to tell whether another round is
 * due. A switch-off travels through the mode: switchOff leaves CANCELLATION_REQUESTED on a busy
 * box, and the pass finds it between steps or at its end. Tree changes go through InternalTree to
 * the same state.
 */
#include "core/sync/state/kept_state.hpp"

#include <algorithm>
#include <chrono>

#include "core/failure.hpp"
#include "core/sync/state/sync_store.hpp"

namespace tessary::sync {

namespace {

std::int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A box whose pass met the user's switch-off: off, with nothing left running on it.
void turnOff(BoxState& box) {
  box.status = SyncStatus::UNSYNCED;
  box.dirty = false;
  box.mode = SyncMode::AUTO;
  // Handlers still at work may report their end after this; the decrement stops at 0, so a late
  // one cannot push the counter negative.
  box.processCounter = 0;
}

}  // namespace

KeptState::KeptState(SyncState& state, SyncStore* store) : state_(state), store_(store), internal_(state) {}

std::shared_ptr<const ResourceTree> KeptState::internalTree(const std::string& externalId) const {
  return internal_.snapshotInternalTree(externalId);
}

ResourceNode KeptState::withRelativePath(ResourceNode resource, const std::string& externalId) const {
  return internal_.withRelativePath(std::move(resource), externalId);
}

bool KeptState::loadStored() {
  if (!state_.loadBoxesFromStore()) return false;
  // No pass survives the program: a box the last run left FORCED (it ended mid-pass) would
  // otherwise only ever be marked dirty by the events that should start its next pass.
  std::vector<std::string> forced;
  // The ids are collected first and changed afterwards: forEachBox holds the state's lock for the
  // whole walk, and an updateBox inside it would ask for that same lock.
  state_.forEachBox([&](const std::string& externalId, const BoxState& box) {
    if (box.mode == SyncMode::FORCED) forced.push_back(externalId);
  });
  for (const auto& externalId : forced) {
    state_.updateBox(externalId, [](BoxState& box) {
      if (box.mode == SyncMode::FORCED) box.mode = SyncMode::AUTO;
    });
  }
  return true;
}

void KeptState::flush() { state_.flush(); }

void KeptState::pause(bool paused) { state_.setPaused(paused); }

void KeptState::switchAllOff() { state_.unsyncBoxes(); }

void KeptState::clearStore() {
  if (!store_) return;
  store_->clearSyncStore();
  store_->flush();
}

void KeptState::setChangeListener(std::function<void()> listener) { state_.setChangeListener(std::move(listener)); }

void KeptState::putBox(const std::string& externalId, BoxState box) { state_.setBox(externalId, std::move(box)); }

bool KeptState::forgetBox(const std::string& externalId) { return state_.removeBox(externalId); }

void KeptState::renameBox(const std::string& externalId, const std::string& name) {
  state_.updateBox(externalId, [&](BoxState& box) { box.name = name; });
}

void KeptState::setStatus(const std::string& externalId, SyncStatus status) {
  state_.updateBox(externalId, [&](BoxState& box) {
    box.status = status;
    if (status == SyncStatus::SYNCED) box.updatedAt = nowMs();
  });
}

void KeptState::setMode(const std::string& externalId, SyncMode mode) {
  state_.updateBox(externalId, [&](BoxState& box) { box.mode = mode; });
}

void KeptState::markDirty(const std::string& externalId) {
  // A plain read first: marks repeat for every event of a busy box, and each write is a store
  // write.
  bool already = true;
  // A box without state never reaches this callback, so already stays true and no write is tried.
  state_.readBox(externalId, [&](const BoxState& box) { already = box.dirty; });
  if (!already) state_.updateBox(externalId, [](BoxState& box) { box.dirty = true; });
}

void KeptState::markForNextPass(const std::string& externalId) {
  bool needed = false;
  state_.readBox(externalId, [&](const BoxState& box) { needed = box.takesPart() && !box.dirty; });
  if (!needed) return;
  state_.updateBox(externalId, [](BoxState& box) {
    // Asked again under the write's lock, because the box may have stopped taking part since the
    // read above.
    if (box.takesPart()) box.dirty = true;
  });
}

void KeptState::waitForResume(const std::string& externalId) {
  state_.updateBox(externalId, [](BoxState& box) {
    if (!box.takesPart()) return;
    box.status = SyncStatus::IN_PROGRESS;
    box.dirty = true;
  });
}

void KeptState::dropCancellation(const std::string& externalId) {
  state_.updateBox(externalId, [](BoxState& box) {
    if (box.mode == SyncMode::CANCELLATION_REQUESTED) box.mode = SyncMode::AUTO;
  });
}

bool KeptState::switchOff(const std::string& externalId) {
  return state_.updateBoxAndOperations(externalId, [](BoxState& box, BoxOperations& operations) {
    // Must come before the status is overwritten, since it reads it. IN_PROGRESS with AUTO becomes
    // UNSYNCED with CANCELLATION_REQUESTED; SYNCED with AUTO becomes UNSYNCED and keeps AUTO, as
    // there is no pass to stop.
    if (box.status == SyncStatus::IN_PROGRESS || box.mode == SyncMode::FORCED)
      box.mode = SyncMode::CANCELLATION_REQUESTED;
    box.status = SyncStatus::UNSYNCED;
    operations = BoxOperations{};
  });
}

void KeptState::switchedOffOnPlatform(const std::string& externalId) {
  state_.updateBox(externalId, [](BoxState& box) {
    box.status = SyncStatus::UNSYNCED;
    box.dirty = false;
    box.mode = SyncMode::AUTO;
  });
}

void KeptState::setStorage(const std::string& externalId, BoxStorage storage) {
  state_.updateBox(externalId, [&](BoxState& box) { box.storage = storage; });
}

void KeptState::cacheRoles(const std::string& externalId, std::vector<std::string> roles) {
  // Only this member changes: whatever else was written to the box meanwhile stays.
  state_.updateBox(externalId, [&](BoxState& box) { box.sphereRights = std::move(roles); });
}

void KeptState::handlerStarted(const std::string& externalId) { state_.incrementProcessCounterForBox(externalId); }

void KeptState::handlerEnded(const std::string& externalId) { state_.decrementProcessCounterForBox(externalId); }

PassStart KeptState::beginPass(const std::string& externalId) {
  PassStart start = PassStart::started;
  if (!state_.updateBox(externalId, [&](BoxState& box) {
        // The switch-off is tested before the pause, so a box turned off during a pause ends off
        // instead of being marked for the resume.
        if (box.mode == SyncMode::CANCELLATION_REQUESTED || box.status == SyncStatus::UNSYNCED) {
          start = PassStart::switchedOff;
          turnOff(box);
          return;
        }
        // This read takes no lock, which matters here: the callback already runs under the state's
        // mutex.
        if (state_.paused()) {
          start = PassStart::paused;
          box.mode = SyncMode::AUTO;
          box.dirty = true;  // the resume passes it
          return;
        }
        box.status = SyncStatus::IN_PROGRESS;
        box.mode = SyncMode::FORCED;
        // Cleared at the start and not only at the end, so a mark that endPass finds stands for a
        // change that came during this pass.
        box.dirty = false;
      })) {
    throw missingBoxState(externalId);
  }
  return start;
}

PassEnd KeptState::endPass(const std::string& externalId, BoxOperations found) {
  // Stays finished when the box was removed during the pass, as the callback does not run then.
  PassEnd end = PassEnd::finished;
  const bool unsettled = found.errorCount() > 0;
  state_.updateBoxAndOperations(externalId, [&](BoxState& box, BoxOperations& operations) {
    if (box.mode == SyncMode::CANCELLATION_REQUESTED || box.status == SyncStatus::UNSYNCED) {
      end = PassEnd::cancelled;
      turnOff(box);
      return;
    }
    operations = std::move(found);
    // The findings are already stored at this point, but status, mode and the mark stay as they
    // are; the next beginPass clears the mark.
    if (box.dirty) {
      end = PassEnd::dirty;
      return;
    }
    box.status = unsettled ? SyncStatus::ERROR : SyncStatus::SYNCED;
    box.updatedAt = nowMs();
    box.dirty = false;
    box.mode = SyncMode::AUTO;
    box.processCounter = 0;
  });
  return end;
}

void KeptState::passFailed(const std::string& externalId, FailureRecord failure) {
  state_.updateBoxAndOperations(externalId, [&](BoxState& box, BoxOperations& operations) {
    operations.exceptions = {std::move(failure)};
    // Switched off meanwhile: stays off.
    if (box.status != SyncStatus::UNSYNCED) box.status = SyncStatus::ERROR;
    // Also drops a pending CANCELLATION_REQUESTED: the pass it was meant for has ended, and left
    // standing it would make the next beginPass answer switchedOff.
    box.mode = SyncMode::AUTO;
    box.dirty = false;
    box.processCounter = 0;
  });
}

void KeptState::passPaused(const std::string& externalId) {
  state_.updateBox(externalId, [](BoxState& box) {
    // A cancellation requested meanwhile has replaced FORCED, so it is left standing here instead
    // of being turned into a wait for the resume.
    if (box.status == SyncStatus::UNSYNCED || box.mode != SyncMode::FORCED) return;
    box.mode = SyncMode::AUTO;
    box.dirty = true;
  });
}

void KeptState::passSwitchedOff(const std::string& externalId) {
  state_.updateBox(externalId, [](BoxState& box) {
    if (box.mode == SyncMode::CANCELLATION_REQUESTED) turnOff(box);
  });
}

bool KeptState::stopIfSwitchedOff(const std::string& externalId) {
  // Checked between every pair of requests and before every task: a plain read first, so work
  // that goes on costs no write of the store.
  bool requested = false;
  state_.readBox(externalId, [&](const BoxState& box) { requested = box.mode == SyncMode::CANCELLATION_REQUESTED; });
  if (!requested) return false;
  bool stopped = false;
  state_.updateBox(externalId, [&](BoxState& box) {
    if (box.mode != SyncMode::CANCELLATION_REQUESTED) return;  // taken back meanwhile
    stopped = true;
    // Sets the mode back to AUTO, which uses up the request: the call that turns the box off
    // answers true, a later one false.
    turnOff(box);
  });
  return stopped;
}

void KeptState::keepForbidden(const std::string& externalId, ForbiddenOperations forbidden) {
  state_.updateBoxAndOperations(externalId, [&](BoxState&, BoxOperations& operations) {
    // The new value is built in full before it is assigned, so the conflicts moved out of
    // operations come back with it. Two conflicts and three failures, given one refused change,
    // become two conflicts, one refused change and no failure.
    operations = BoxOperations{std::move(operations.conflicted), std::move(forbidden), {}};
  });
}

void KeptState::addFailures(const std::string& externalId, const std::vector<FailureRecord>& failures) {
  if (failures.empty()) return;
  state_.updateBoxAndOperations(externalId, [&](BoxState& box, BoxOperations& operations) {
    operations.exceptions.insert(operations.exceptions.end(), failures.begin(), failures.end());
    if (box.status != SyncStatus::UNSYNCED) box.status = SyncStatus::ERROR;
  });
}

void KeptState::settleEntries(const std::string& externalId, const std::function<void(BoxOperations&)>& remove) {
  // The callback runs under the state's lock and must not call back into the state. The status is
  // not worked out again: a box in ERROR stays so after its last entry has gone.
  state_.updateBoxAndOperations(externalId, [&](BoxState&, BoxOperations& operations) { remove(operations); });
}

void KeptState::replaceStandingError(const std::string& externalId, const std::optional<FailureRecord>& previous,
                                     const std::optional<FailureRecord>& record) {
  state_.updateBoxAndOperations(externalId, [&](BoxState& box, BoxOperations& operations) {
    auto& exceptions = operations.exceptions;
    if (previous) {
      // Takes out the first equal record only; an equal one further on stays in the list.
      auto found = std::find(exceptions.begin(), exceptions.end(), *previous);
      if (found != exceptions.end()) exceptions.erase(found);
    }
    if (!record) return;
    exceptions.push_back(*record);
    // A box in a pass keeps its status here, because endPass or passFailed sets it when the pass
    // ends.
    if (box.takesPart() && box.mode != SyncMode::FORCED) box.status = SyncStatus::ERROR;
  });
}

void KeptState::record(const std::string& externalId, const std::vector<TreeStep>& steps) {
  internal_.record(externalId, steps);
}

void KeptState::recordNode(TreeAction action, const ResourceNode& node) { internal_.actionOnResource(action, node); }

void KeptState::recordAgreements(const std::string& externalId, const std::vector<Agreement>& agreements) {
  internal_.recordAgreements(externalId, agreements);
}

void KeptState::resetTree(const std::string& externalId) { internal_.resetTree(externalId); }

}  // namespace tessary::sync
