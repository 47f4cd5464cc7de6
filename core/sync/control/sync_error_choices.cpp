/*
 * Turns the operations kept for each box into entries for the errors screen and carries out the
 * choice picked on one of them. Nothing is cached here: each call computes the entries again from
 * the engine's state, so an entry id is only a key to look up anew. pickChoice does that lookup
 * twice, before it waits for the box's lane and once it holds it, then runs the steps, gives the
 * lane back and forces a pass.
 */
#include "core/sync/control/sync_error_choices.hpp"

#include "core/platform/logger.hpp"
#include "core/sync/control/sync_engine.hpp"
#include "core/sync/model/engine_error.hpp"
#include "core/sync/tasks/choice_tasks.hpp"

namespace tessary::sync {

using nlohmann::ordered_json;
using platform::CallContext;
using platform::LogKind;
using platform::Logger;

std::vector<SyncErrorEntry> SyncErrorChoices::boxEntries(const std::string& externalId,
                                                         const std::string& login) const {
  ErrorViewer viewer{{}, login};
  // The rights are copied out inside the callback. A box with no recorded rights is treated as one
  // with an empty list.
  if (!engine_.state().readBox(externalId, [&](const BoxState& box) {
        viewer.sphereRights = box.sphereRights.value_or(std::vector<std::string>{});
      })) {
    return {};
  }
  const std::optional<BoxOperations> operations = engine_.state().getBoxOperations(externalId);
  if (!operations) return {};
  return syncErrorEntries(externalId, *operations, viewer);
}

ordered_json SyncErrorChoices::syncErrors(const std::string& login) const {
  ordered_json answer = ordered_json::object();
  for (const auto& [externalId, operations] : engine_.state().getOperations()) {
    if (operations.errorCount() == 0) continue;
    const std::vector<SyncErrorEntry> entries = boxEntries(externalId, login);
    // A box can have a nonzero error count and still give this login no entries; it is then left
    // out rather than shown with an empty list.
    if (entries.empty()) continue;
    // The reference is used only within this turn of the loop: adding the next key to an
    // ordered_json may move its elements.
    ordered_json& list = answer[externalId] = ordered_json::array();
    for (const auto& entry : entries) list.push_back(toJson(entry));
  }
  return answer;
}

SyncErrorChoice SyncErrorChoices::choiceOf(const std::string& externalId, const std::string& entryId, int choiceId,
                                           const std::string& login) const {
  if (!engine_.state().hasBox(externalId)) fail("Unknown box " + externalId);
  // The first entry with this id decides, so a choice it does not offer fails at once.
  for (const auto& entry : boxEntries(externalId, login)) {
    if (entry.id != entryId) continue;
    const SyncErrorChoice* offered = entry.choice(choiceId);
    if (!offered) fail("No choice " + std::to_string(choiceId) + " for sync error " + entryId);
    return *offered;
  }
  fail("No sync error " + entryId + " in box " + externalId);
}

void SyncErrorChoices::pickChoice(const std::string& externalId, const std::string& entryId, int choiceId,
                                  const CallContext& context) {
  const std::string login = context.auth.data.login.value_or("");
  // Unknown ids fail here without waiting for the lane, and a choice without steps ends here: no
  // lane, no pass.
  if (choiceOf(externalId, entryId, choiceId, login).steps.empty()) return;

  const ChoiceTasks tasks(engine_.state(), engine_.internal(), engine_.folders(), engine_.resources(),
                          engine_.remoteTree());
  std::vector<FailureRecord> failures;
  {
    // The block limits the lifetime of ticket and lane, so both are released before forceBoxSync
    // is called below.
    BoxLanes& lanes = engine_.control().lanes();
    BoxLanes::Ticket ticket(lanes, externalId);
    auto lane = lanes.enter(externalId);
    // Again once the lane is ours: a pass that held it may have settled or changed the entry.
    const SyncErrorChoice choice = choiceOf(externalId, entryId, choiceId, login);
    Logger(LogKind::info, "pickChoice", context.log)(
        nlohmann::json{{"externalId", externalId}, {"entryId", entryId}, {"choiceId", choiceId}});
    // A returned failure and a thrown one both land in failures, so the next step still runs.
    for (const auto& step : choice.steps) {
      try {
        if (auto failed = tasks.runSingleTask(tasks.buildStepTask(step, externalId, context), context))
          failures.push_back(std::move(*failed));
      } catch (const std::exception& failure) {  // a step without a task
        failures.push_back(FailureRecord::of(failure));
      }
    }
  }

  // The steps' failures stay on the screen after the pass that follows (which would otherwise
  // replace them): the user sees why the choice did not settle the entry.
  const auto keepFailures = [&] {
    if (failures.empty()) return;
    engine_.state().updateBoxAndOperations(externalId, [&](BoxState& box, BoxOperations& operations) {
      operations.exceptions.insert(operations.exceptions.end(), failures.begin(), failures.end());
      // An UNSYNCED box keeps its status and only gains the exceptions.
      if (box.status != SyncStatus::UNSYNCED) box.status = SyncStatus::ERROR;
    });
  };
  try {
    engine_.control().forceBoxSync(externalId, context);
  } catch (...) {
    // A failed pass must not lose the steps' failures, so they are stored before the exception
    // goes on to the caller.
    keepFailures();
    throw;
  }
  keepFailures();
}

}  // namespace tessary::sync
