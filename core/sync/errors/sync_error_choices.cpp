/*
 * Turns the kept operations of the engine into error entries for display, and carries out the
 * choice a user picks on them. The reading calls compute the entries afresh from the state, while
 * the picking calls go through three stages in a fixed order. First the entry ids are claimed,
 * then settle runs their steps under the box's lane and drops the entries, then passAfter forces a
 * pass and records the failures. The claims are shared between calls through one set guarded by a
 * mutex, and are held until the pass has ended.
 */
#include "core/sync/errors/sync_error_choices.hpp"
#include "core/sync/errors/sync_error_rows.hpp"

#include <unordered_map>

#include "core/platform/logger.hpp"
#include "core/sync/control/sync_engine.hpp"
#include "core/sync/model/engine_error.hpp"
#include "core/sync/errors/choice_tasks.hpp"

namespace tessary::sync {

using nlohmann::ordered_json;
using platform::CallContext;
using platform::LogKind;
using platform::Logger;

std::vector<SyncErrorEntry> SyncErrorChoices::boxEntries(const std::string& externalId,
                                                         const std::string& login) const {
  ErrorViewer viewer{{}, login};
  // A box with no recorded rights counts as having none, so conflictEntry can then offer the admin
  // variant only to the owner of the platform's item.
  if (!engine_.state().readBox(externalId, [&](const BoxState& box) {
        viewer.sphereRights = box.sphereRights.value_or(std::vector<std::string>{});
      })) {
    return {};
  }
  const std::optional<BoxOperations> operations = engine_.state().getBoxOperations(externalId);
  if (!operations) return {};
  return syncErrorEntries(externalId, *operations, viewer);
}

void SyncErrorChoices::forEachBoxWithEntries(
    const std::string& login,
    const std::function<void(const std::string&, const std::vector<SyncErrorEntry>&)>& visit) const {
  for (const auto& [externalId, operations] : engine_.state().getOperations()) {
    // Cheap test first, so boxes without errors are not read at all. A box that passes may still
    // give no entries, since an error that fits no row is left out; hence the second test below.
    if (operations.errorCount() == 0) continue;
    const std::vector<SyncErrorEntry> entries = boxEntries(externalId, login);
    if (!entries.empty()) visit(externalId, entries);
  }
}

ordered_json SyncErrorChoices::syncErrors(const std::string& login) const {
  ordered_json answer = ordered_json::object();
  forEachBoxWithEntries(login, [&](const std::string& externalId, const std::vector<SyncErrorEntry>& entries) {
    // The reference points into answer and holds only until the next key is added, so the list is
    // filled within this one visit.
    ordered_json& list = answer[externalId] = ordered_json::array();
    for (const auto& entry : entries) list.push_back(toJson(entry));
  });
  return answer;
}

ordered_json SyncErrorChoices::syncErrorRows(const std::string& login) const {
  ordered_json answer = ordered_json::object();
  forEachBoxWithEntries(login, [&](const std::string& externalId, const std::vector<SyncErrorEntry>& entries) {
    ordered_json rows = ordered_json::array();
    // The sync:: prefix is needed: without it the name would resolve to this member function,
    // which hides the free one.
    for (const SyncErrorRow& row : sync::syncErrorRows(entries)) rows.push_back(toJson(row));
    answer[externalId] = {{"count", errorRowsCount(entries)}, {"rows", std::move(rows)}};
  });
  return answer;
}

SyncErrorChoice SyncErrorChoices::choiceOf(const std::string& externalId, const std::string& entryId, int choiceId,
                                           const std::string& login) const {
  if (!engine_.state().hasBox(externalId)) fail("Unknown box " + externalId);
  for (const auto& entry : boxEntries(externalId, login)) {
    if (entry.id != entryId) continue;
    const SyncErrorChoice* offered = entry.choice(choiceId);
    if (!offered) fail("No choice " + std::to_string(choiceId) + " for sync error " + entryId);
    return *offered;
  }
  fail("No sync error " + entryId + " in box " + externalId);
}

// Gives back just the ids this object took. An id refused by take belongs to another claim and
// must stay marked.
SyncErrorChoices::Claims::~Claims() {
  std::lock_guard lock(owner_.claimsMutex_);
  for (const auto& entryId : taken_) owner_.underWay_.erase({externalId_, entryId});
}

bool SyncErrorChoices::Claims::take(const std::string& entryId) {
  std::lock_guard lock(owner_.claimsMutex_);
  // The key pairs box and entry id, so equal entry ids in two boxes do not block each other. The
  // mutex covers only this set, not the steps that follow.
  if (!owner_.underWay_.insert({externalId_, entryId}).second) return false;
  taken_.push_back(entryId);
  return true;
}

SyncErrorChoices::Settled SyncErrorChoices::settle(const std::string& externalId,
                                                   const std::vector<std::string>& entryIds, int choiceId,
                                                   const CallContext& context, bool strict) {
  const std::string login = context.auth.data.login.value_or("");
  const ChoiceTasks tasks(engine_.kept(), engine_.folders(), engine_.resources(),
                          engine_.remoteTree());
  Settled settled;
  BoxLanes& lanes = engine_.control().lanes();
  BoxLanes::Ticket ticket(lanes, externalId);
  auto lane = lanes.enter(externalId);

  // Read once the lane is ours (a pass that held it may have settled or changed the entries),
  // and once for all the entries: a choice for thousands of them costs one reading.
  const std::vector<SyncErrorEntry> entries = boxEntries(externalId, login);
  // These pointers, and those in ran, point into entries, which must therefore stay unchanged
  // until withoutEntries has used them.
  std::unordered_map<std::string, const SyncErrorEntry*> byId;
  byId.reserve(entries.size());
  // Several failures can share the id "unknown_exception"; try_emplace keeps the first, the same
  // one choiceOf would find.
  for (const auto& entry : entries) byId.try_emplace(entry.id, &entry);

  Logger(LogKind::info, "pickChoice", context.log)(
      nlohmann::json{{"externalId", externalId}, {"entries", entryIds.size()}, {"choiceId", choiceId}});
  std::vector<const SyncErrorEntry*> ran;
  for (const auto& entryId : entryIds) {
    const auto found = byId.find(entryId);
    const SyncErrorChoice* choice = found == byId.end() ? nullptr : found->second->choice(choiceId);
    if (!choice) {
      if (strict && found == byId.end()) fail("No sync error " + entryId + " in box " + externalId);
      if (strict) fail("No choice " + std::to_string(choiceId) + " for sync error " + entryId);
      ++settled.counts.skipped;
      continue;
    }
    ++settled.counts.picked;
    // A choice without steps counts as picked but leaves the entry in the kept operations and asks
    // for no pass.
    if (choice->steps.empty()) continue;
    bool failed = false;
    for (const auto& step : choice->steps) {
      ChoiceTasks::StepOutcome outcome = tasks.runStep(step, externalId, context);
      if (outcome.kind != ChoiceTasks::StepOutcome::Kind::failed) continue;
      failed = true;
      settled.failures.push_back(std::move(*outcome.failure));
    }
    // Counted per entry, not per step: an entry with two failing steps adds two failures but
    // raises failed by 1.
    if (failed) ++settled.counts.failed;
    settled.ranSteps = true;
    // Entries with failed steps are included too, so they also leave the kept operations.
    ran.push_back(found->second);
  }
  // Settled entries leave the screen now, so that nothing runs them again even when no pass
  // follows (paused) or it fails; the pass brings back whatever is still unsettled.
  if (!ran.empty()) {
    engine_.kept().settleEntries(externalId, [&](BoxOperations& operations) { withoutEntries(operations, ran); });
  }
  return settled;
}

void SyncErrorChoices::passAfter(const std::string& externalId, const Settled& settled, const CallContext& context) {
  // The steps' failures stay on the screen after the pass that follows (which would otherwise
  // replace them): the user sees why the choice did not settle the entry.
  const auto keepFailures = [&] {
    engine_.kept().addFailures(externalId, settled.failures);
  };
  // If the pass throws, the failures are recorded first and the pass's error is what the caller
  // gets, in place of the steps' own.
  try {
    engine_.control().forceBoxSync(externalId, context);
  } catch (...) {
    keepFailures();
    throw;
  }
  keepFailures();
}

void SyncErrorChoices::pickChoice(const std::string& externalId, const std::string& entryId, int choiceId,
                                  const CallContext& context) {
  const std::string login = context.auth.data.login.value_or("");
  // Checked before claiming, so a wrong id fails early and a choice without steps ends here.
  // settle looks the entry up again, as it may change while the call waits for the lane.
  if (choiceOf(externalId, entryId, choiceId, login).steps.empty()) return;

  // Declared before settle and passAfter so that the claim outlives both and is released even when
  // one of them throws.
  Claims claims(*this, externalId);
  if (!claims.take(entryId)) fail("Sync error " + entryId + " in box " + externalId + " is already being settled");
  const Settled settled = settle(externalId, {entryId}, choiceId, context, true);
  if (!settled.ranSteps) return;
  passAfter(externalId, settled, context);
  if (!settled.failures.empty()) {
    // The choice did not do all it said: the caller hears it, not only the list.
    const FailureRecord& first = settled.failures.front();
    nlohmann::json failures = nlohmann::json::array();
    for (const auto& failure : settled.failures) failures.push_back(failure.toJson());
    throw Failure(first.name, first.message, {{"externalId", externalId}, {"entryId", entryId}, {"failures", failures}});
  }
}

PickedChoices SyncErrorChoices::pickChoices(const std::string& externalId, const std::vector<std::string>& entryIds,
                                            int choiceId, const CallContext& context) {
  if (!engine_.state().hasBox(externalId)) fail("Unknown box " + externalId);
  Claims claims(*this, externalId);
  std::size_t notTaken = 0;
  for (const auto& entryId : entryIds) {
    // An id listed twice fails its second take, because the first one already holds it.
    if (!claims.take(entryId)) ++notTaken;
  }
  Settled settled = settle(externalId, claims.taken(), choiceId, context, false);
  // Adds refused claims to those settle skipped. With five ids, one listed twice and one gone,
  // four are claimed, settle skips 1 and picks up to 3, and skipped ends at 2.
  settled.counts.skipped += notTaken;
  // Unlike pickChoice, failed steps do not throw here: they show in the failed count and in the
  // box's recorded failures.
  if (settled.ranSteps) passAfter(externalId, settled, context);
  return settled.counts;
}

}  // namespace tessary::sync
