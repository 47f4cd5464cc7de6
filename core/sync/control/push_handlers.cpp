/*
 * Brings single changes announced by the platform into a box without a full pass. A message
 * supplies only ids: the handlers ask the platform for the current resource, options or rights and
 * act on that answer. Adding and updating an item fetch it first, then wait for the box's lane,
 * check that the box still takes part, change the disk and the recorded tree, and settle the
 * status. A step that needs an unknown parent folder, or that fails on the file system, requests a
 * full pass.
 */
#include "core/sync/control/push_handlers.hpp"

#include <set>

#include "core/platform/logger.hpp"
#include "core/sync/control/sync_engine.hpp"
#include "core/sync/local/entry_operations.hpp"
#include "core/sync/reconcile/operation_resolution.hpp"
#include "core/sync/remote/remote_resources.hpp"

namespace tessary::sync {

namespace {

using platform::CallContext;
using platform::LogKind;
using platform::Logger;

// A missing or non-string id becomes an empty string rather than a failure; setPushStatus ignores
// an empty id.
std::string externalIdOf(const nlohmann::json& data) {
  auto found = data.find("externalId");
  return found != data.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// Only a JSON integer is accepted: {"id": 12} gives 12, while {"id": "12"} throws, as a message
// without an id does.
std::int64_t idOf(const nlohmann::json& data) {
  auto found = data.find("id");
  if (found == data.end() || !found->is_number_integer()) {
    throw DomainError("Push message without a resource id", {{"data", data}});
  }
  return found->get<std::int64_t>();
}

// An item also counts as deleted when only a folder above it was.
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
  // Stays false when the callback does not run, so a box without state gets no SYNCED. With a
  // processCounter of 2 the call changes nothing, and a later SYNCED has to settle the box.
  bool alone = false;
  engine_.state().readBox(externalId, [&](const BoxState& box) {
    alone = box.processCounter <= 1 && box.status != SyncStatus::ERROR;
  });
  if (!alone) return;
  // Changes the last pass left for the user still show: a handler does not settle them.
  const bool unsettled = engine_.state().getBoxOperations(externalId).value_or(BoxOperations{}).errorCount() > 0;
  engine_.control().setBoxStatus(externalId, unsettled ? SyncStatus::ERROR : SyncStatus::SYNCED, context);
}

// Returns a copy, so callers can keep comparing with the old record after the tree has been
// changed.
std::optional<ResourceNode> PushHandlers::recorded(const std::string& externalId, std::int64_t id) const {
  std::optional<ResourceNode> found;
  engine_.state().readBox(externalId, [&](const BoxState& box) {
    if (const ResourceNode* node = box.tree->find(id)) found = *node;
  });
  return found;
}

bool PushHandlers::knowsFolder(const std::string& externalId, const std::optional<std::int64_t>& parentId) const {
  if (!parentId || *parentId == 0) return true;  // the top of the box
  return recorded(externalId, *parentId).has_value();
}

void PushHandlers::processAdd(const nlohmann::json& data, const CallContext& context) {
  const std::string externalId = externalIdOf(data);
  // Fetched before the lane is entered, so a slow answer does not hold up other work on the box.
  ResourceNode node = engine_.resources().get(idOf(data), context);
  if (!isSyncable(node.type) || deleted(node)) return;
  if (node.sphereExternalId().empty()) node.setSphereExternalId(externalId);

  // Declared before the lane, the ticket is destroyed after it, on each way out of the function.
  BoxLanes::Ticket ticket(engine_.control().lanes(), externalId);
  auto lane = engine_.control().lanes().enter(externalId);
  if (!takesPart(engine_.state(), externalId)) return;
  setPushStatus(externalId, SyncStatus::IN_PROGRESS, context);
  try {
    // Being recorded is not enough: when the entry is gone from the disk, the code goes on and
    // creates it again.
    if (auto known = recorded(externalId, node.id)) {
      // Already here (the box's own upload coming back, or a pass that brought it).
      ResourceNode placed = engine_.internal().withRelativePath(node, externalId);
      if (std::filesystem::exists(engine_.folders().getAbsoluteEntryPath(placed))) {
        setPushStatus(externalId, SyncStatus::SYNCED, context);
        return;
      }
    }
    // Returning here leaves the box IN_PROGRESS, since the SYNCED step is skipped and the
    // requested pass is still to come.
    if (!knowsFolder(externalId, node.parent_id)) {
      // Placed at the top it would be a wrong copy the next pass uploads: a pass places it.
      requestPass_(externalId, context);
      return;
    }
    const ResourceNode placed = engine_.internal().withRelativePath(node, externalId);
    // Held as a pointer so that the download callback copies an address and not the whole
    // RemoteResources object.
    const RemoteResources* resources = &engine_.resources();
    const ResourceNode created =
        createEntry(engine_.folders(), placed, [resources, context](const std::string& url, const std::filesystem::path& to) {
          resources->getAttachment(url, to, context);
        });
    // Recorded only once createEntry has returned, so a failed download or write leaves no node
    // for an entry that was never made.
    engine_.internal().addResource(created);
    setPushStatus(externalId, SyncStatus::SYNCED, context);
  } catch (const FileSystemError&) {
    setPushStatus(externalId, SyncStatus::ERROR, context);
    requestPass_(externalId, context);  // e.g. an item of the user's already at that place
    throw;
  } catch (...) {
    // A failure of another type marks the box and goes to the caller without requesting a pass.
    setPushStatus(externalId, SyncStatus::ERROR, context);
    throw;
  }
}

// Compares the fetched item with its record and takes the first branch that fits: deletion, then
// move, rename or new content, then restricted access, then a folder's lock change, and otherwise
// a refresh of the record alone. An item with no record is created unless it is deleted.
void PushHandlers::processUpdate(const nlohmann::json& data, const CallContext& context) {
  const std::string externalId = externalIdOf(data);
  ResourceNode fetched = engine_.resources().get(idOf(data), context);
  if (!isSyncable(fetched.type)) return;
  if (fetched.sphereExternalId().empty()) fetched.setSphereExternalId(externalId);

  BoxLanes::Ticket ticket(engine_.control().lanes(), externalId);
  auto lane = engine_.control().lanes().enter(externalId);
  if (!takesPart(engine_.state(), externalId)) return;
  setPushStatus(externalId, SyncStatus::IN_PROGRESS, context);
  try {
    // Read before any step changes the record: both the choice of branch and the later unlock
    // check need the old values.
    const std::optional<ResourceNode> previous = recorded(externalId, fetched.id);
    const ResourceNode updated = engine_.internal().withRelativePath(fetched, externalId);
    const Tasks& tasks = engine_.tasks();
    // onSuccess receives what run() returned, so a task that throws never reaches it.
    const auto run = [](const Task& task) { task.onSuccess(task.run()); };

    if (previous) {
      const ResourceNode& before = *previous;
      // A different cloudfile_id or size counts as new content, which matters for files only. In
      // the test below, a missing parent and parent 0 both mean the top of the box, so going from
      // one to the other is no move.
      const bool contentChanged = updated.cloudfile_id != before.cloudfile_id || updated.size != before.size;
      // Tested first, so an item that was renamed and then deleted is removed instead of being
      // moved.
      if (deleted(updated) && !deleted(before)) {
        // Only what was recorded goes: a local change made since stays for the next pass.
        run(tasks.buildRemoveLocalTask(before, context, true));
      } else if (updated.name != before.name || updated.ext != before.ext ||
                 updated.parent_id.value_or(0) != before.parent_id.value_or(0) || (!updated.isDir() && contentChanged)) {
        // The new parent has no record here, so there is no known folder to move the item into.
        if (!knowsFolder(externalId, updated.parent_id)) {
          requestPass_(externalId, context);
          return;
        }
        // Moved, renamed and new content in one step; new content replaces the file through a
        // temporary file and a rename, only when the user has not changed it since the last pass.
        run(tasks.buildUpdateLocalTask(updated, before, context));
      } else if (updated.isRestricted) {
        // The item's own data does not tell whether this user still sees it; the listing of its
        // parent, or of the box for a top item, does.
        const nlohmann::json listing = updated.parent_id.value_or(0) == 0
                                           ? engine_.resources().getBoxResources(externalId, context)
                                           : engine_.resources().getChildren(*updated.parent_id, context);
        bool visible = false;
        if (auto children = listing.find("children"); children != listing.end() && children->is_array()) {
          for (const auto& item : *children) {
            // An entry without an id reads as -1 and so is not taken for the item.
            if (item.is_object() && item.value("id", std::int64_t(-1)) == updated.id) visible = true;
          }
        }
        if (!visible) {
          // The disk goes first: if the removal throws, the record stays and still describes the
          // entry.
          removeEntry(engine_.folders(), before);
          engine_.internal().removeResource(before);
        }
      } else if (updated.isDir() && updated.is_locked != before.is_locked) {
        // A folder's lock change reaches the items below it too. Those with a record are refreshed
        // together with their kept node; those without one are left out, as there is no local copy
        // to carry over.
        std::vector<ResourceNode> below;
        for (ResourceNode child : engine_.remoteTree().getAllBoxResourcesChildren(updated, context)) {
          if (auto kept = recorded(externalId, child.id)) below.push_back(withLocalCopy(std::move(child), *kept));
        }
        engine_.internal().updateResource(withLocalCopy(updated, before));
        if (!below.empty()) engine_.internal().updateResources(below);
      } else {
        // Nothing to change on disk, only the recorded platform values.
        engine_.internal().updateResource(withLocalCopy(updated, before));
      }
    } else if (!deleted(updated)) {
      if (!knowsFolder(externalId, updated.parent_id)) {
        requestPass_(externalId, context);
        return;
      }
      // A folder comes with everything below it.
      run(tasks.buildCreateLocalTask(updated, context, true));
    }
    setPushStatus(externalId, SyncStatus::SYNCED, context);
    // Still inside the try and under the lane, so a failed revert also marks the box ERROR.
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
  // Only a change from locked to unlocked counts; an item without a previous record skips this
  // block.
  if (previous && previous->is_locked && !updated.is_locked) {
    const LocalResolution local = engine_.operations().buildLocalOperations(externalId, context);
    // The detection covers the whole box, so this set picks out the unlocked item and, for a
    // folder, everything below it. With folder 5 holding 7, and 7 holding 9, the loop takes 7,
    // then 9, and ends with {5, 7, 9}.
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
    for (const auto& [key, operation] : local.allowedOperations) {
      if (affected.contains(key)) engine_.tasks().executeSingleTask(revertOperation(operation), externalId, context);
    }
    // Counts forbidden operations anywhere in the box, not just those of the unlocked item.
    if (!local.forbiddenOperations.empty()) final = SyncStatus::ERROR;
  }
  setPushStatus(externalId, final, context);
}

void PushHandlers::processRefresh(const nlohmann::json& data, const CallContext& context) {
  const std::string externalId = externalIdOf(data);
  const nlohmann::json options = engine_.resources().getSphereOptions(externalId, context);
  const auto box = options.find("BOX");
  if (box == options.end() || !box->is_object()) return;
  const auto enabled = box->find("enabled");
  // Only an explicit false switches the box off: {"BOX": {"enabled": false}} goes on, while a
  // missing, null or true value changes nothing.
  if (enabled == box->end() || *enabled != false) return;
  // Switched off; the topic and the folder stay.
  engine_.state().updateBox(externalId, [](BoxState& state) {
    state.status = SyncStatus::UNSYNCED;
    state.dirty = false;
    state.mode = SyncMode::AUTO;
  });
}

void PushHandlers::processRemoveMember(const nlohmann::json& data, const CallContext& context) {
  const std::string externalId = externalIdOf(data);
  auto box = engine_.state().getBox(externalId);
  if (!box || box->status != SyncStatus::SYNCED) return;
  setPushStatus(externalId, SyncStatus::IN_PROGRESS, context);
  try {
    // The returned rights are not used; the request serves to find out whether the platform still
    // answers for this sphere.
    engine_.resources().getSpheresRights(externalId, context);
    setPushStatus(externalId, SyncStatus::SYNCED, context);
  } catch (const Failure& failure) {
    // Set back before the failure is judged, so a passing error does not leave the box
    // IN_PROGRESS.
    setPushStatus(externalId, SyncStatus::SYNCED, context);
    // Only this message means that access is lost. Any other failure is rethrown and the box is
    // kept.
    if (failure.message() != "error-no-permission") throw;
    Logger(LogKind::warn, "processRemoveMember", context.log)(
        "no more access to sphere " + externalId + " - deleting the box state and the box directory ...");
    // Enters the box's lane itself, and this handler holds none at this point. A folder with
    // unsent changes is kept.
    engine_.control().removeUnreachableBox(externalId, context);
  }
}

}  // namespace tessary::sync
