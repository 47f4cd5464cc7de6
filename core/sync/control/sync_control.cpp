#include "core/sync/control/sync_control.hpp"

#include <fcntl.h>
#include <stdio.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>

#include "core/platform/freed_memory.hpp"
#include "core/platform/logger.hpp"
#include "core/sync/control/box_context.hpp"
#include "core/sync/state/cancellation.hpp"
#include "core/sync/pass/side_detection.hpp"
#include "core/sync/model/resource_node_json.hpp"
#include "core/sync/control/sphere_name.hpp"
#include "core/sync/ondemand/content_cache.hpp"
#include "core/sync/ondemand/storage_switch.hpp"

namespace tessary::sync {

namespace {

using platform::CallContext;
using platform::LogKind;
using platform::Logger;

}  // namespace

std::string boxTopic(const std::string& externalId) { return "sphere-" + externalId; }

void SyncControl::setTopicCalls(TopicsCall subscribe, TopicsCall unsubscribe) {
  std::lock_guard lock(mutex_);
  subscribe_ = std::move(subscribe);
  unsubscribe_ = std::move(unsubscribe);
}

void SyncControl::setProgressListener(std::function<void()> listener) {
  std::lock_guard lock(mutex_);
  progressListener_ = std::move(listener);
}

void SyncControl::setPassEndListener(PassEndListener listener) {
  std::lock_guard lock(mutex_);
  passEndListener_ = std::move(listener);
}

void SyncControl::passEnded(const std::string& externalId, const BoxOperations& before) {
  PassEndListener listener;
  {
    std::lock_guard lock(mutex_);
    listener = passEndListener_;
  }
  if (!listener) return;
  try {
    listener(externalId, before);
  } catch (const std::exception& failure) {
    Logger(LogKind::warn, "recurseForceSync")(nlohmann::json{{"externalId", externalId}}, failure);
  }
}

void SyncControl::setBoxStatus(const std::string& externalId, SyncStatus status, const CallContext&) {
  parts_.kept.setStatus(externalId, status);
}

void SyncControl::setBoxMode(const std::string& externalId, SyncMode mode, const CallContext& context) {
  Logger(LogKind::info, "setBoxMode", context.log)(
      nlohmann::json{{"externalId", externalId}, {"mode", static_cast<int>(mode)}});
  parts_.kept.setMode(externalId, mode);
}

void SyncControl::setBoxAsDirty(const std::string& externalId, const CallContext&) {
  parts_.kept.markDirty(externalId);
}

void SyncControl::passUntilClean(const std::string& externalId, const CallContext& context) {
  // Whatever the pass's end, what it allocated goes back to the system, not only to the heap.
  struct ReleaseAtEnd {
    ~ReleaseAtEnd() { platform::releaseFreedMemory(); }
  } releaseAtEnd;
  BoxLanes::Ticket ticket(lanes_, externalId);
  auto lane = lanes_.enter(externalId);
  const BoxOperations before = parts_.kept.view().getBoxOperations(externalId).value_or(BoxOperations{});
  try {
    runPass(externalId, context);
  } catch (const SyncError& cancelled) {
    Logger(LogKind::warn, "recurseForceSync", context.log)("SyncError: " + std::string(cancelled.what()));
    // Stopped by a pause rather than a switch-off (which already turned the box off): the box
    // stays on and waits, marked, for the pass that follows the resume.
    parts_.kept.passPaused(externalId);
    setProgress(externalId, std::nullopt);
    flushState(context);
    return;
  } catch (const std::exception& failure) {
    finishFailedPass(externalId, failure);
    setProgress(externalId, std::nullopt);
    flushState(context);
    passEnded(externalId, before);
    throw;
  }
  setProgress(externalId, std::nullopt);
  flushState(context);
  passEnded(externalId, before);
}

void SyncControl::flushState(const CallContext& context) {
  try {
    parts_.kept.flush();
  } catch (const std::exception& failure) {
    // The pass's work is done and recorded in memory; the store keeps trying to save it.
    Logger(LogKind::warn, "recurseForceSync", context.log)(failure);
  }
}

void SyncControl::runPass(const std::string& externalId, const CallContext& context) {
  for (;;) {
    // The check and the start are one step: a switch-off landing between them would
    // otherwise be undone by the pass it meant to stop.
    const PassStart start = parts_.kept.beginPass(externalId);
    if (start == PassStart::switchedOff) throw SyncError("Cancellation requested by user", {{"externalId", externalId}});
    if (start == PassStart::paused) {
      Logger(LogKind::info, "recurseForceSync", context.log)("Synchronisation paused: box " + externalId + " waits");
      return;
    }

    if (!parts_.folders.boxDirectoryExists(externalId)) {
      // A missing box folder is downloaded again in full; it never deletes on the platform.
      parts_.folders.createDriveDirectory();
      parts_.folders.createBoxDirectory(externalId, context.log);
      parts_.kept.resetTree(externalId);
    }
    if (parts_.folders.storageOf(externalId) == BoxStorage::onDemand) mountOnDemand(externalId, context);

    setProgress(externalId, PassProgress{});
    Resolution resolution;
    std::vector<FailureRecord> failures;
    try {
      resolution = parts_.operations.buildOperations(externalId, context);
      failures = parts_.tasks.executeStandardTasks(
          resolution.standardOperations, externalId, context,
          [this, externalId](const PassProgress& progress) { setProgress(externalId, progress); });
    } catch (const SyncError&) {
      // The platform listing only reads a switch-off: the pass it stops turns the box off here.
      parts_.kept.passSwitchedOff(externalId);
      throw;
    }
    for (FailureRecord& standing : standingErrors(externalId)) failures.push_back(std::move(standing));

    BoxOperations found{std::move(resolution.conflictedOperations), std::move(resolution.forbiddenOperations),
                        std::move(failures)};

    // One step from the check of a switch-off to the last write: a switch-off that lands in
    // between would be overwritten (SYNCED, mode AUTO, the cleared operations back), and the
    // next start would synchronise a box the user turned off.
    const PassEnd end = parts_.kept.endPass(externalId, std::move(found));
    if (end == PassEnd::cancelled) throw SyncError("Cancellation requested by user", {{"externalId", externalId}});
    if (end == PassEnd::dirty) {
      Logger(LogKind::info, "recurseForceSync", context.log)(
          "Box " + externalId + " is dirty, re-launching force sync...");
      continue;
    }
    return;
  }
}

void SyncControl::finishFailedPass(const std::string& externalId, const std::exception& failure) {
  // A pass that fails says so and lets the next event start another: left FORCED, the box
  // would only ever be marked dirty until the program starts again.
  FailureRecord record = dynamic_cast<const Failure*>(&failure)
                             ? FailureRecord::of(static_cast<const Failure&>(failure))
                             : FailureRecord::of(failure);
  Logger(LogKind::warn, "recurseForceSync")(
      nlohmann::json{{"externalId", externalId}, {"error", record.toJson()}});
  parts_.kept.passFailed(externalId, std::move(record));
}

void SyncControl::forceBoxSync(const std::string& externalId, const CallContext& context) {
  // Paused: not even the rights request goes out; the box waits, marked, for the resume.
  if (parts_.kept.view().paused()) {
    markForResume(externalId);
    return;
  }
  parts_.rights.updateBoxRights(externalId, context);
  Logger(LogKind::info, "forceBoxSync", context.log)("Starting force sync for box " + externalId + " ...");
  passUntilClean(externalId, context);
}

void SyncControl::forceSync(const CallContext& context) {
  std::vector<std::string> taking_part;
  bool any = false;
  parts_.kept.view().forEachBox([&](const std::string& externalId, const BoxState& box) {
    any = true;
    if (box.takesPart()) taking_part.push_back(externalId);
  });
  if (!any) return;
  if (taking_part.empty()) {
    Logger(LogKind::info, "forceSync", context.log)("No boxes to force sync");
    return;
  }
  for (const auto& externalId : taking_part) {
    const CallContext boxContext = forBox(context, externalId);
    try {
      forceBoxSync(externalId, boxContext);
    } catch (const std::exception& failure) {
      // One box that cannot be reached (or whose folder cannot be read) must not keep every
      // other box unsynchronised until the next start.
      Logger(LogKind::warn, "forceSync", boxContext.log)(
          nlohmann::json{{"externalId", externalId}}, failure);
    }
  }
}

bool SyncControl::loadStoredState() {
  std::call_once(loadOnce_, [this] {
    loadedFile_ = parts_.kept.loadStored();
  });
  return loadedFile_;
}

void SyncControl::initStateFromStore(const CallContext& context) {
  loadStoredState();
  // Before any pass, and paused too: the user sees an on-demand box's files in its folder
  // whether or not a pass runs.
  std::vector<std::string> onDemand;
  parts_.kept.view().forEachBox([&](const std::string& externalId, const BoxState& box) {
    if (box.takesPart() && box.storage == BoxStorage::onDemand) onDemand.push_back(externalId);
  });
  for (const auto& externalId : onDemand) {
    BoxLanes::Ticket ticket(lanes_, externalId);
    auto lane = lanes_.enter(externalId);
    // A backing folder the last run never made is made by the box's first pass, mounted then.
    if (parts_.folders.boxDirectoryExists(externalId)) mountOnDemand(externalId, forBox(context, externalId));
  }
  // Every start passes the boxes taking part, also a start after a stop in the same process
  // (sign-out and sign-in): what changed meanwhile is only caught by a pass.
  forceSync(context);
}

void SyncControl::updateBoxesState(const std::vector<Sphere>& spheres, const CallContext& context) {
  loadStoredState();
  std::map<std::string, bool> listed;
  for (const Sphere& sphere : spheres) {
    listed[sphere.external_id] = true;
    if (parts_.kept.view().hasBox(sphere.external_id)) {
      try {
        // The listing is the platform's own answer: its name is checked, not read again.
        applySphereName(sphere.external_id, sphere.name, forBox(context, sphere.external_id));
      } catch (const std::exception& failure) {
        Logger(LogKind::warn, "updateBoxesState", context.log)(
            nlohmann::json{{"fn", "processSphereUpdateName(" + sphere.external_id + ")"},
                           {"externalId", sphere.external_id}},
            failure);
      }
    } else {
      // A box that is off has no folder yet; its name is checked when the folder is made.
      BoxState box;
      box.name = sphere.name;
      parts_.kept.putBox(sphere.external_id, std::move(box));
    }
  }

  std::vector<std::string> unreachable;
  parts_.kept.view().forEachBox([&](const std::string& externalId, const BoxState&) {
    if (!listed.contains(externalId)) unreachable.push_back(externalId);
  });
  for (const auto& externalId : unreachable) removeUnreachableBox(externalId, context);
}

void SyncControl::removeUnreachableBox(const std::string& externalId, const CallContext& context) {
  BoxLanes::Ticket ticket(lanes_, externalId);
  auto lane = lanes_.enter(externalId);
  const Logger warn(LogKind::warn, "updateBoxesState", context.log);
  bool keepFolder = false;
  bool hasFolder = true;
  try {
    hasFolder = parts_.folders.boxDirectoryExists(externalId);
    keepFolder = hasFolder && hasUnsentChanges(externalId, context);
  } catch (const std::exception& failure) {
    keepFolder = true;  // cannot tell: keep rather than lose
    warn(nlohmann::json{{"fn", "hasUnsentChanges(" + externalId + ")"}, {"externalId", externalId}}, failure);
  }
  if (keepFolder) {
    // The backing folder of an on-demand box stays in the cache with them; nothing shows it.
    unmountOnDemand(externalId, context);
    // The user's own additions and edits there never reached the platform; deleting the
    // folder would lose them.
    warn("Box " + externalId + " is no longer reachable; its folder holds changes not on the platform and is kept");
  } else if (hasFolder) {
    try {
      parts_.mounts.unmount(externalId);
      parts_.folders.removeBoxDirectory(externalId, context.log);
    } catch (const std::exception& failure) {
      warn(nlohmann::json{{"fn", "removeBoxDirectory(" + externalId + ")"}, {"error", failure.what()},
                          {"externalId", externalId}});
    }
  }
  parts_.kept.forgetBox(externalId);
}

bool SyncControl::hasUnsentChanges(const std::string& externalId, const CallContext&) const {
  const std::shared_ptr<const ResourceTree> internal = parts_.kept.internalTree(externalId);
  for (const auto& [key, operation] : detectLocalOperations(parts_.folders, externalId, *internal)) {
    if (operation.type != OperationType::REMOVE) return true;  // something new or changed here
  }
  return false;
}

void SyncControl::setSphereNameSource(SphereNameSource source) {
  std::lock_guard lock(mutex_);
  sphereNames_ = std::move(source);
}

void SyncControl::processSphereUpdateName(const std::string& externalId, const std::string& name,
                                          const CallContext& context) {
  if (name.empty() || !parts_.kept.view().hasBox(externalId)) return;
  SphereNameSource source;
  {
    std::lock_guard lock(mutex_);
    source = sphereNames_;
  }
  // The message's text is not trusted with a folder name: the platform's listing is.
  const std::optional<std::string> listed = source ? source(externalId, context) : readSphereName(externalId, context);
  if (!listed) {
    Logger(LogKind::warn, "processSphereUpdateName", context.log)(
        "Sphere " + externalId + " is not among the user's boxes: its name is left as it was");
    return;
  }
  applySphereName(externalId, *listed, context);
}

void SyncControl::applySphereName(const std::string& externalId, const std::string& name, const CallContext& context) {
  const auto stored = parts_.kept.view().boxName(externalId);
  if (!stored) return;
  const Logger warn(LogKind::warn, "processSphereUpdateName", context.log);
  if (const auto problem = boxNameProblem(externalId, name)) {
    FailureRecord record{"DomainError",
                         "The sphere's name cannot name the box folder (" + *problem + "); the folder keeps its name",
                         {{"externalId", externalId}, {"name", name}}};
    warn(record.toJson());
    setStandingError(externalId, "name", std::move(record));
    return;
  }
  if (*stored == name) {
    setStandingError(externalId, "name", std::nullopt);
    return;
  }

  {
    BoxLanes::Ticket ticket(lanes_, externalId);
    auto lane = lanes_.enter(externalId);
    // A stored name that names no folder (left by an earlier version) has no folder to move.
    std::string before;
    try {
      before = parts_.folders.visibleFolder(externalId);
    } catch (const std::exception&) {
    }
    // A mount point does not move: the mount goes while its folder is renamed, and comes back
    // over the folder's new name (or its old one, when the rename fails).
    const bool wasMounted = parts_.mounts.mounted(externalId);
    if (wasMounted) unmountOnDemand(externalId, context);
    struct Remount {
      SyncControl& self;
      const std::string& externalId;
      const CallContext& context;
      bool active;
      ~Remount() {
        if (active) self.mountOnDemand(externalId, context);
      }
    } remount{*this, externalId, context, wasMounted};
    const std::string after = before.empty() ? std::string()
                                             : (std::filesystem::path(before).parent_path() /
                                                (BoxFolders::sanitizeName(name) + " (" + externalId + ")"))
                                                   .string();
    // The folder follows the sphere's name: renaming it keeps what the user has there (items
    // not yet sent included) and spares downloading the whole box again.
    if (!before.empty() && std::filesystem::exists(before) && before != after &&
        ::renameat2(AT_FDCWD, before.c_str(), AT_FDCWD, after.c_str(), RENAME_NOREPLACE) != 0) {
      const int error = errno;
      // Name, folder and internal tree stay as they are, so the next pass finds the box as it
      // left it rather than an empty folder under the new name.
      FailureRecord record{"FileSystemError",
                           "The box folder cannot be renamed to follow the sphere's name: " +
                               std::string(std::strerror(error)) + " (os error " + std::to_string(error) + ")",
                           {{"externalId", externalId}, {"from", before}, {"to", after}}};
      warn(record.toJson());
      setStandingError(externalId, "name", std::move(record));
      return;
    }
    parts_.kept.renameBox(externalId, name);
  }
  setStandingError(externalId, "name", std::nullopt);

  bool takesPart = false;
  parts_.kept.view().readBox(externalId, [&](const BoxState& box) {
    takesPart = box.status == SyncStatus::SYNCED || box.status == SyncStatus::ERROR;
  });
  if (takesPart) forceBoxSync(externalId, context);
}

void SyncControl::topicRefused(const std::string& topic, const std::string& reason) {
  const std::string prefix = boxTopic("");
  if (topic.compare(0, prefix.size(), prefix) != 0) return;
  const std::string externalId = topic.substr(prefix.size());
  if (!parts_.kept.view().hasBox(externalId)) return;
  setStandingError(externalId, "topic",
                   FailureRecord{"SubscriptionError",
                                 "Changes made elsewhere reach this box only with its passes: the push broker "
                                 "refused its topic (" + reason + ")",
                                 {{"externalId", externalId}, {"topic", topic}}});
}

void SyncControl::mountOnDemand(const std::string& externalId, const CallContext& context) {
  try {
    parts_.mounts.mount(externalId);
    setStandingError(externalId, "mount", std::nullopt);
  } catch (const std::exception& failure) {
    // The box's backing folder is synchronised all the same; only showing it waits.
    FailureRecord record{"FileSystemError", std::string("The box folder cannot show the box's files: ") + failure.what(),
                         {{"externalId", externalId}}};
    Logger(LogKind::warn, "mountBox", context.log)(record.toJson());
    setStandingError(externalId, "mount", std::move(record));
  }
}

void SyncControl::unmountOnDemand(const std::string& externalId, const CallContext& context) {
  try {
    parts_.mounts.unmount(externalId);
  } catch (const std::exception& failure) {
    Logger(LogKind::warn, "unmountBox", context.log)(nlohmann::json{{"externalId", externalId}}, failure);
  }
}

void SyncControl::unmountAll() {
  parts_.mounts.unmountAll();
}

void SyncControl::setBoxStorage(const std::string& externalId, BoxStorage storage, const CallContext& context) {
  loadStoredState();
  BoxLanes::Ticket ticket(lanes_, externalId);
  auto lane = lanes_.enter(externalId);
  std::optional<BoxState> box;
  parts_.kept.view().readBox(externalId, [&](const BoxState& state) {
    box.emplace();
    box->storage = state.storage;
    box->status = state.status;
  });
  if (!box) throw missingBoxState(externalId);
  if (box->storage == storage) return;
  Logger(LogKind::info, "setBoxStorage", context.log)(
      nlohmann::json{{"externalId", externalId}, {"storage", boxStorageName(storage)}});

  if (storage == BoxStorage::onDemand) {
    moveIntoCache(parts_.folders, externalId);
    parts_.kept.setStorage(externalId, storage);
    flushState(context);
    if (box->takesPart()) mountOnDemand(externalId, context);
    return;
  }

  // Its files are on this device before the box is a folder of Documents again; while they
  // come, the box shows nothing (the mount went) and no pass runs (the lane is held).
  parts_.mounts.unmount(externalId);
  setStandingError(externalId, "mount", std::nullopt);
  try {
    const std::vector<FoundPlaceholder> placeholders = findPlaceholders(parts_.folders.backingFolder(externalId));
    PassProgress progress;
    progress.filesTotal = static_cast<std::int64_t>(placeholders.size());
    for (const auto& placeholder : placeholders) progress.bytesTotal += placeholder.mark.size;
    setProgress(externalId, progress);
    const std::string temporary = parts_.folders.boxCacheFolder(externalId) + kSeparator + ".fill.part";
    const std::string contentFolder = parts_.folders.boxCacheFolder(externalId) + kSeparator + "content";
    const std::shared_ptr<const ResourceTree> internal = parts_.kept.internalTree(externalId);
    const FetchPlaceholder fetch = [&](const PlaceholderMark& mark, const std::string& to) {
      // What was fetched when the file was opened is not fetched again.
      std::error_code copied;
      std::filesystem::copy_file(contentFolder + kSeparator + ContentCache::keyOf(mark), to,
                                 std::filesystem::copy_options::overwrite_existing, copied);
      if (!copied) return;
      const ResourceNode* node = internal->find(mark.id);
      if (!node || !node->url || PlaceholderMark::versionOf(*node->url) != mark.version) {
        // A version the record no longer names: the next pass replaces the placeholder first.
        throw BoxStorageError("A file changed on the platform meanwhile: try again once the box is synchronised.",
                              {{"externalId", externalId}, {"id", mark.id}});
      }
      parts_.resources.getAttachment(*node->url, to, context, externalId);
    };
    for (const auto& placeholder : placeholders) {
      fillWithContent(placeholder, temporary, fetch);
      ++progress.filesDone;
      progress.bytesDone += placeholder.mark.size;
      setProgress(externalId, progress);
    }
    moveOutOfCache(parts_.folders, externalId);
  } catch (...) {
    setProgress(externalId, std::nullopt);
    // Still on demand: its folder shows its files again.
    if (box->takesPart()) mountOnDemand(externalId, context);
    throw;
  }
  parts_.kept.setStorage(externalId, storage);
  flushState(context);
  setProgress(externalId, std::nullopt);
}

std::int64_t SyncControl::freeUpSpace(const std::string& externalId, const CallContext& context) {
  loadStoredState();
  BoxLanes::Ticket ticket(lanes_, externalId);
  auto lane = lanes_.enter(externalId);
  if (!parts_.kept.view().hasBox(externalId)) throw missingBoxState(externalId);
  if (parts_.folders.storageOf(externalId) != BoxStorage::onDemand) {
    throw BoxStorageError("Only a box whose files are on demand can free up space.", {{"externalId", externalId}});
  }
  const std::shared_ptr<const ResourceTree> internal = parts_.kept.internalTree(externalId);
  std::int64_t freed = emptyRecordedFiles(parts_.folders, externalId, *internal, [this, &externalId](std::int64_t inode) {
    return parts_.mounts.fileIsOpen(externalId, inode);
  });
  freed += parts_.mounts.dropCachedContents(externalId);
  Logger(LogKind::info, "freeUpSpace", context.log)(nlohmann::json{{"externalId", externalId}, {"freedBytes", freed}});
  return freed;
}

void SyncControl::setStandingError(const std::string& externalId, const std::string& kind,
                                   std::optional<FailureRecord> record) {
  std::optional<FailureRecord> previous;
  {
    std::lock_guard lock(mutex_);
    auto& kinds = standing_[externalId];
    if (auto found = kinds.find(kind); found != kinds.end()) previous = found->second;
    if (record) {
      kinds[kind] = *record;
    } else {
      kinds.erase(kind);
    }
  }
  if (previous == record) return;
  parts_.kept.replaceStandingError(externalId, previous, record);
}

std::vector<FailureRecord> SyncControl::standingErrors(const std::string& externalId) const {
  std::lock_guard lock(mutex_);
  std::vector<FailureRecord> out;
  if (auto found = standing_.find(externalId); found != standing_.end()) {
    for (const auto& [kind, record] : found->second) out.push_back(record);
  }
  return out;
}

void SyncControl::markForResume(const std::string& externalId) {
  parts_.kept.markForNextPass(externalId);
}

void SyncControl::pause(const CallContext& context) {
  Logger(LogKind::info, "pauseSync", context.log)("Synchronisation paused");
  parts_.kept.pause(true);
}

std::vector<std::string> SyncControl::resume(const CallContext& context) {
  Logger(LogKind::info, "resumeSync", context.log)("Synchronisation resumed");
  parts_.kept.pause(false);
  // Marked while paused, or stopped by the pause (its pass may still be noticing it: the
  // box's lane makes the resume's pass wait for that one to end).
  std::vector<std::string> waiting;
  parts_.kept.view().forEachBox([&](const std::string& externalId, const BoxState& box) {
    if (box.takesPart() && (box.dirty || box.mode == SyncMode::FORCED || box.status == SyncStatus::IN_PROGRESS)) {
      waiting.push_back(externalId);
    }
  });
  return waiting;
}

void SyncControl::passBoxes(const std::vector<std::string>& externalIds, const CallContext& context) {
  for (const auto& externalId : externalIds) {
    const CallContext boxContext = forBox(context, externalId);
    try {
      forceBoxSync(externalId, boxContext);
    } catch (const std::exception& failure) {
      Logger(LogKind::warn, "resumeSync", boxContext.log)(nlohmann::json{{"externalId", externalId}}, failure);
    }
  }
}

void SyncControl::switchBoxOn(const std::string& externalId, const CallContext& context) {
  loadStoredState();
  if (!parts_.kept.view().hasBox(externalId)) throw missingBoxState(externalId);
  // A cancellation asked for while no pass was running would otherwise stop the next pass,
  // the one this switch starts.
  if (!lanes_.busy(externalId)) {
    parts_.kept.dropCancellation(externalId);
  }
  setBoxStatus(externalId, SyncStatus::IN_PROGRESS, context);
  TopicsCall subscribe;
  {
    std::lock_guard lock(mutex_);
    subscribe = subscribe_;
  }
  if (subscribe) subscribe({boxTopic(externalId)});
}

void SyncControl::startBoxSync(const std::string& externalId, const CallContext& context) {
  switchBoxOn(externalId, context);
  forceBoxSync(externalId, context);
}

void SyncControl::desyncBox(const std::string& externalId, const CallContext& context, bool deleteFiles) {
  loadStoredState();
  TopicsCall unsubscribe;
  {
    std::lock_guard lock(mutex_);
    unsubscribe = unsubscribe_;
  }
  if (unsubscribe) unsubscribe({boxTopic(externalId)});

  // One step: a pass ending in between would write its status over the switch-off.
  const bool known = parts_.kept.switchOff(externalId);
  if (!known) return;
  Logger(LogKind::info, "desyncBox", context.log)(nlohmann::json{{"externalId", externalId}});
  setStandingError(externalId, "topic", std::nullopt);
  setStandingError(externalId, "mount", std::nullopt);
  // A box that is off shows no files: its mount goes once the running pass noticed the switch.
  if (parts_.mounts.mounted(externalId)) {
    auto lane = lanes_.enter(externalId);
    unmountOnDemand(externalId, context);
  }

  if (deleteFiles) {
    // After the running pass noticed the switch: never delete under a task that writes.
    auto lane = lanes_.enter(externalId);
    parts_.kept.resetTree(externalId);
    parts_.folders.removeBoxDirectory(externalId, context.log);
  }
}

void SyncControl::subscribeSyncedBoxes() {
  loadStoredState();
  std::vector<std::string> topics;
  parts_.kept.view().forEachBox([&](const std::string& externalId, const BoxState& box) {
    if (box.takesPart()) topics.push_back(boxTopic(externalId));
  });
  TopicsCall subscribe;
  {
    std::lock_guard lock(mutex_);
    subscribe = subscribe_;
  }
  if (subscribe) subscribe(topics);
}

std::optional<PassProgress> SyncControl::progress(const std::string& externalId) const {
  std::lock_guard lock(mutex_);
  if (auto found = progress_.find(externalId); found != progress_.end()) return found->second;
  if (auto found = fetchProgress_.find(externalId); found != fetchProgress_.end()) return found->second;
  return std::nullopt;
}

void SyncControl::setFetchProgress(const std::string& externalId, std::int64_t bytesDone, std::int64_t bytesTotal) {
  std::function<void()> listener;
  {
    std::lock_guard lock(mutex_);
    if (bytesTotal > 0) {
      PassProgress& progress = fetchProgress_[externalId];
      progress.filesDone = 0;
      progress.filesTotal = 1;
      progress.bytesDone = bytesDone;
      progress.bytesTotal = bytesTotal;
    } else {
      fetchProgress_.erase(externalId);
    }
    listener = progressListener_;
  }
  if (listener) listener();
}

void SyncControl::setProgress(const std::string& externalId, std::optional<PassProgress> progress) {
  std::function<void()> listener;
  {
    std::lock_guard lock(mutex_);
    if (progress) {
      progress_[externalId] = *progress;
    } else {
      progress_.erase(externalId);
    }
    listener = progressListener_;
  }
  if (listener) listener();
}

}  // namespace tessary::sync
