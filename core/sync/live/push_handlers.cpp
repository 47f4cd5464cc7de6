#include "core/sync/live/push_handlers.hpp"

#include <set>

#include "core/platform/logger.hpp"
#include "core/sync/control/sync_engine.hpp"
#include "core/sync/local/entry_operations.hpp"
#include "core/sync/local/recorded_copy.hpp"
#include "core/sync/local/safe_path.hpp"
#include "core/sync/local/tracked_removal.hpp"
#include "core/sync/model/unicode_nfd.hpp"
#include "core/sync/reconcile/operation_resolution.hpp"
#include "core/sync/remote/remote_resources.hpp"

namespace tessary::sync {

namespace {

using platform::CallContext;
using platform::LogKind;
using platform::Logger;

std::string externalIdOf(const nlohmann::json& data) {
  auto found = data.find("externalId");
  return found != data.end() && found->is_string() ? found->get<std::string>() : std::string();
}

std::int64_t idOf(const nlohmann::json& data) {
  auto found = data.find("id");
  if (found == data.end() || !found->is_number_integer()) {
    throw DomainError("Push message without a resource id", {{"data", data}});
  }
  return found->get<std::int64_t>();
}

bool deleted(const ResourceNode& node) { return node.is_deleted || node.hasDeletedParents; }

// A box switched off (or gone) while its message waited is left alone: its folder may be gone
// and a status set now would show a box that is off as working.
bool takesPart(const SyncState& state, const std::string& externalId) {
  auto box = state.getBox(externalId);
  return box && box->takesPart();
}

}  // namespace

PushHandlers::PushHandlers(SyncEngine& engine, PassRequest requestPass)
    : engine_(engine), requestPass_(std::move(requestPass)) {}

void PushHandlers::setPushStatus(const std::string& externalId, SyncStatus status, const CallContext& context) {
  if (externalId.empty()) return;
  if (status != SyncStatus::SYNCED) {
    engine_.control().setBoxStatus(externalId, status, context);
    return;
  }
  bool alone = false;
  engine_.state().readBox(externalId, [&](const BoxState& box) {
    alone = box.processCounter <= 1 && box.status != SyncStatus::ERROR;
  });
  if (!alone) return;
  // Changes the last pass left for the user still show: a handler does not settle them.
  const bool unsettled = engine_.state().getBoxOperations(externalId).value_or(BoxOperations{}).errorCount() > 0;
  engine_.control().setBoxStatus(externalId, unsettled ? SyncStatus::ERROR : SyncStatus::SYNCED, context);
}

std::optional<ResourceNode> PushHandlers::recorded(const std::string& externalId, std::int64_t id) const {
  std::optional<ResourceNode> found;
  engine_.state().readBox(externalId, [&](const BoxState& box) {
    if (const ResourceNode* node = box.tree->find(id)) found = *node;
  });
  return found;
}

std::optional<ResourceNode> PushHandlers::recordedWithContents(const std::string& externalId, std::int64_t id) const {
  std::optional<ResourceNode> found;
  engine_.state().readBox(externalId, [&](const BoxState& box) { found = box.tree->toPartialArray(id); });
  if (found && found->sphereExternalId().empty()) found->setSphereExternalId(externalId);
  return found;
}

bool PushHandlers::knowsFolder(const std::string& externalId, const std::optional<std::int64_t>& parentId) const {
  if (!parentId || *parentId == 0) return true;  // the top of the box
  return recorded(externalId, *parentId).has_value();
}

bool PushHandlers::occupied(const std::string& externalId, const std::string& relativePath) const {
  std::error_code error;
  const auto status = std::filesystem::symlink_status(engine_.folders().boxFolder(externalId) + relativePath, error);
  return status.type() != std::filesystem::file_type::not_found;
}

std::optional<ResourceNode> PushHandlers::fetch(const nlohmann::json& data, const std::string& externalId,
                                                const char* label, const CallContext& context) const {
  ResourceNode node = engine_.resources().get(idOf(data), context);
  if (!isSyncable(node.type)) return std::nullopt;
  // The message's box is the one whose lane is taken and whose folder is written: an item of
  // another sphere never lands there.
  if (!node.sphereExternalId().empty() && node.sphereExternalId() != externalId) {
    Logger(LogKind::warn, label, context.log)(
        "Item of another sphere - ignored",
        nlohmann::json{{"externalId", externalId}, {"id", node.id}, {"sphere", std::string(node.sphereExternalId())}});
    return std::nullopt;
  }
  node.setSphereExternalId(externalId);
  return node;
}

bool PushHandlers::mayWork(const std::string& externalId, const CallContext& context) const {
  // Paused while the message waited for the lane: the resume's pass brings the change.
  if (engine_.state().paused()) {
    Logger(LogKind::info, "remoteListener", context.log)("Synchronisation paused - the box is set to \"dirty\"");
    engine_.control().markForResume(externalId);
    return false;
  }
  return takesPart(engine_.state(), externalId);
}

void PushHandlers::leaveToPass(const std::string& externalId, const std::string& why, const char* label,
                               const CallContext& context) {
  Logger(LogKind::info, label, context.log)("Left to a pass of the box: " + why);
  requestPass_(externalId, context);
}

bool PushHandlers::markedForAnotherPass(const std::string& externalId) const {
  bool dirty = false;
  engine_.state().readBox(externalId, [&](const BoxState& box) { dirty = box.dirty; });
  return dirty;
}

bool PushHandlers::removeRecorded(const ResourceNode& before, const std::string& externalId, const char* label,
                                  const CallContext& context) {
  const std::optional<ResourceNode> record = recordedWithContents(externalId, before.id);
  if (!record) return true;
  const RecordedCopy found = compareWithRecord(engine_.folders(), *record);
  // A file the user changed, or an item they moved away, is met by a pass next to the removal.
  if (found == RecordedCopy::missing || (!record->isDir() && found != RecordedCopy::asRecorded)) {
    leaveToPass(externalId, "local item not as recorded: " + record->relativePath, label, context);
    return false;
  }
  // A folder loses only what the record has as it was; what is kept leaves the record and the
  // pass sends it again.
  const TrackedRemoval removal = removeTrackedEntry(engine_.folders(), *record);
  engine_.kept().recordNode(TreeAction::remove, before);
  if (!removal.removedAll()) {
    Logger(LogKind::info, label, context.log)("Kept local items the platform never had", nlohmann::json(removal.kept));
    leaveToPass(externalId, "kept local items", label, context);
    return false;
  }
  return true;
}

void PushHandlers::processAdd(const nlohmann::json& data, const CallContext& context) {
  const std::string externalId = externalIdOf(data);
  const std::optional<ResourceNode> fetched = fetch(data, externalId, "processAdd", context);
  if (!fetched || deleted(*fetched)) return;
  const ResourceNode& node = *fetched;

  BoxLanes::Ticket ticket(engine_.control().lanes(), externalId);
  auto lane = engine_.control().lanes().enter(externalId);
  if (!mayWork(externalId, context)) return;
  setPushStatus(externalId, SyncStatus::IN_PROGRESS, context);
  try {
    if (auto known = recordedWithContents(externalId, node.id)) {
      // Already here (the box's own upload coming back, or a pass that brought it); one the user
      // deleted, renamed or changed since is theirs, and a pass sees what they did.
      if (!isAsRecorded(engine_.folders(), *known)) {
        leaveToPass(externalId, "local item not as recorded: " + known->relativePath, "processAdd", context);
        return;
      }
      setPushStatus(externalId, SyncStatus::SYNCED, context);
      return;
    }
    if (!knowsFolder(externalId, node.parent_id)) {
      // Placed at the top it would be a wrong copy the next pass uploads: a pass places it.
      leaveToPass(externalId, "folder not known here", "processAdd", context);
      return;
    }
    const ResourceNode placed = engine_.kept().withRelativePath(node, externalId);
    if (occupied(externalId, placed.relativePath)) {
      leaveToPass(externalId, "an item the platform never had is at " + placed.relativePath, "processAdd", context);
      return;
    }
    const RemoteResources* resources = &engine_.resources();
    // Given the box, the download stops when the box is switched off meanwhile.
    const ResourceNode created = createEntry(
        engine_.folders(), placed, [resources, context, externalId](const std::string& url, const std::filesystem::path& to) {
          resources->getAttachment(url, to, context, externalId);
        });
    engine_.kept().recordNode(TreeAction::add, created);
    setPushStatus(externalId, SyncStatus::SYNCED, context);
  } catch (const FileSystemError&) {
    setPushStatus(externalId, SyncStatus::ERROR, context);
    requestPass_(externalId, context);
    throw;
  } catch (...) {
    setPushStatus(externalId, SyncStatus::ERROR, context);
    throw;
  }
}

void PushHandlers::processUpdate(const nlohmann::json& data, const CallContext& context) {
  const std::string externalId = externalIdOf(data);
  const std::optional<ResourceNode> fetched = fetch(data, externalId, "processUpdate", context);
  if (!fetched) return;

  BoxLanes::Ticket ticket(engine_.control().lanes(), externalId);
  auto lane = engine_.control().lanes().enter(externalId);
  if (!mayWork(externalId, context)) return;
  setPushStatus(externalId, SyncStatus::IN_PROGRESS, context);
  try {
    const std::optional<ResourceNode> previous = recorded(externalId, fetched->id);
    const ResourceNode updated = engine_.kept().withRelativePath(*fetched, externalId);
    const Tasks& tasks = engine_.tasks();
    const auto run = [](const Task& task) { task.onSuccess(task.run()); };

    if (previous) {
      const ResourceNode& before = *previous;
      const bool contentChanged = updated.cloudfile_id != before.cloudfile_id || updated.size != before.size;
      const bool moved = updated.parent_id.value_or(0) != before.parent_id.value_or(0);
      const bool renamed = updated.name != before.name || updated.ext != before.ext;
      if (deleted(updated) && !deleted(before)) {
        if (!removeRecorded(before, externalId, "processUpdate", context)) return;
      } else if (renamed || moved || (!updated.isDir() && contentChanged)) {
        if (!knowsFolder(externalId, updated.parent_id)) {
          leaveToPass(externalId, "folder not known here", "processUpdate", context);
          return;
        }
        const std::optional<ResourceNode> record = recordedWithContents(externalId, before.id);
        if (!record || !isAsRecorded(engine_.folders(), *record)) {
          leaveToPass(externalId, "local item not as recorded: " + before.relativePath, "processUpdate", context);
          return;
        }
        if (renamed || moved) {
          // Where the item goes: its new folder, or its own folder under the new name.
          const auto cut = before.relativePath.rfind(kSeparator);
          const auto newCut = updated.relativePath.rfind(kSeparator);
          const std::string target = moved ? updated.relativePath
                                           : before.relativePath.substr(0, cut + 1) +
                                                 updated.relativePath.substr(newCut == std::string::npos ? 0 : newCut + 1);
          if (!sameName(target, before.relativePath) && occupied(externalId, target)) {
            leaveToPass(externalId, "an item the platform never had is at " + target, "processUpdate", context);
            return;
          }
        }
        // Moved, renamed and new content in one step; new content replaces the file through a
        // temporary file and a rename, only when the user has not changed it meanwhile.
        run(tasks.buildUpdateLocalTask(updated, before, context));
      } else if (updated.isRestricted) {
        const nlohmann::json listing = updated.parent_id.value_or(0) == 0
                                           ? engine_.resources().getBoxResources(externalId, context)
                                           : engine_.resources().getChildren(*updated.parent_id, context);
        bool visible = false;
        if (auto children = listing.find("children"); children != listing.end() && children->is_array()) {
          for (const auto& item : *children) {
            if (item.is_object() && item.value("id", std::int64_t(-1)) == updated.id) visible = true;
          }
        }
        if (!visible && !removeRecorded(before, externalId, "processUpdate", context)) return;
      } else if (updated.isDir() && updated.is_locked != before.is_locked) {
        std::vector<ResourceNode> below;
        for (ResourceNode child : engine_.remoteTree().getAllBoxResourcesChildren(updated, context)) {
          if (auto kept = recorded(externalId, child.id)) below.push_back(withLocalCopy(std::move(child), *kept));
        }
        std::vector<TreeStep> steps = {{TreeAction::update, withLocalCopy(updated, before)}};
        for (auto& child : below) steps.push_back({TreeAction::update, std::move(child)});
        engine_.kept().record(externalId, steps);
      } else {
        engine_.kept().recordNode(TreeAction::update, withLocalCopy(updated, before));
      }
    } else if (!deleted(updated)) {
      if (!knowsFolder(externalId, updated.parent_id)) {
        leaveToPass(externalId, "folder not known here", "processUpdate", context);
        return;
      }
      if (occupied(externalId, updated.relativePath)) {
        leaveToPass(externalId, "an item the platform never had is at " + updated.relativePath, "processUpdate",
                    context);
        return;
      }
      // A folder comes with everything below it.
      run(tasks.buildCreateLocalTask(updated, context, true));
    } else {
      Logger(LogKind::info, "remoteListener", context.log)("Do nothing - the entry is already deleted locally");
    }
    // A task that met a local change left the item to the next pass.
    if (markedForAnotherPass(externalId)) {
      leaveToPass(externalId, "a local change met on the way", "processUpdate", context);
      return;
    }
    setPushStatus(externalId, SyncStatus::SYNCED, context);
    postProcessUpdate(updated, previous, externalId, context);
  } catch (const FileSystemError&) {
    setPushStatus(externalId, SyncStatus::ERROR, context);
    requestPass_(externalId, context);  // the full pass repairs what the single step left undone
    throw;
  } catch (...) {
    setPushStatus(externalId, SyncStatus::ERROR, context);
    throw;
  }
}

void PushHandlers::postProcessUpdate(const ResourceNode& updated, const std::optional<ResourceNode>& previous,
                                     const std::string& externalId, const CallContext& context) {
  setPushStatus(externalId, SyncStatus::IN_PROGRESS, context);
  SyncStatus final = SyncStatus::SYNCED;
  if (previous && previous->is_locked && !updated.is_locked) {
    const LocalResolution local = engine_.operations().buildLocalOperations(externalId, context);
    std::set<std::int64_t> affected{updated.id};
    if (updated.isDir()) {
      engine_.state().readBox(externalId, [&](const BoxState& box) {
        std::vector<std::int64_t> pending = box.tree->childIds(updated.id);
        while (!pending.empty()) {
          const std::int64_t id = pending.back();
          pending.pop_back();
          affected.insert(id);
          for (std::int64_t child : box.tree->childIds(id)) pending.push_back(child);
        }
      });
    }
    // What the user changed while the item was locked goes back to the platform's state.
    std::vector<FailureRecord> failures;
    for (const auto& [key, operation] : local.allowedOperations) {
      if (!affected.contains(key)) continue;
      const Tasks& tasks = engine_.tasks();
      if (auto failed = tasks.runSingleTask(tasks.buildTask(revertOperation(operation), externalId, context), context))
        failures.push_back(std::move(*failed));
    }
    if (!failures.empty()) {
      // A revert that failed leaves the user's change in place: the box says so, and the errors
      // screen shows why.
      engine_.kept().addFailures(externalId, failures);
      final = SyncStatus::ERROR;
    }
    if (!local.forbiddenOperations.empty()) final = SyncStatus::ERROR;
    if (markedForAnotherPass(externalId)) {
      leaveToPass(externalId, "a local change met on the way", "postProcessUpdate", context);
      if (final != SyncStatus::ERROR) return;
    }
  }
  setPushStatus(externalId, final, context);
}

void PushHandlers::processRefresh(const nlohmann::json& data, const CallContext& context) {
  const std::string externalId = externalIdOf(data);
  const nlohmann::json options = engine_.resources().getSphereOptions(externalId, context);
  const auto box = options.find("BOX");
  if (box == options.end() || !box->is_object()) return;
  const auto enabled = box->find("enabled");
  if (enabled == box->end() || *enabled != false) return;
  // Switched off; the topic and the folder stay.
  engine_.kept().switchedOffOnPlatform(externalId);
}

void PushHandlers::processRemoveMember(const nlohmann::json& data, const CallContext& context) {
  const std::string externalId = externalIdOf(data);
  auto box = engine_.state().getBox(externalId);
  if (!box || box->status != SyncStatus::SYNCED) return;
  setPushStatus(externalId, SyncStatus::IN_PROGRESS, context);
  try {
    engine_.resources().getSpheresRights(externalId, context);
    setPushStatus(externalId, SyncStatus::SYNCED, context);
  } catch (const Failure& failure) {
    setPushStatus(externalId, SyncStatus::SYNCED, context);
    if (failure.message() != "error-no-permission") throw;
    Logger(LogKind::warn, "processRemoveMember", context.log)(
        "no more access to sphere " + externalId + " - deleting the box state and the box directory ...");
    engine_.control().removeUnreachableBox(externalId, context);
  }
}

}  // namespace tessary::sync
