#include "core/sync/tasks/task_builders.hpp"

#include <sys/stat.h>

#include "core/failure.hpp"
#include "core/platform/logger.hpp"
#include "core/sync/reconcile/content_change.hpp"
#include "core/sync/model/engine_error.hpp"
#include "core/sync/local/entry_operations.hpp"
#include "core/sync/local/file_system_failure.hpp"
#include "core/sync/local/recorded_copy.hpp"
#include "core/sync/local/safe_path.hpp"
#include "core/sync/tasks/task_rules.hpp"
#include "core/sync/local/tracked_removal.hpp"
#include "core/sync/model/resource_node_json.hpp"
#include "core/sync/model/unicode_nfd.hpp"

namespace tessary::sync {

using nlohmann::json;
using nlohmann::ordered_json;
using platform::CallContext;
using platform::LogKind;
using platform::Logger;

namespace {

std::string keyOf(const ResourceNode& node, std::string_view suffix) {
  return std::to_string(node.id) + std::string(suffix);
}

std::string boxOf(const ResourceNode& node) { return std::string(node.sphereExternalId()); }

}  // namespace

// Whether the platform no longer has the item, judged by what the platform gives for sure
// rather than by the wording of a refusal: its parent's listing has no live item of that id.
// A folder gone with the item is judged the same way, one level up. Nothing is concluded when
// a listing cannot be read.
bool TaskBuilders::goneFromPlatform(const ResourceNode& item, const CallContext& context) const {
  std::optional<std::int64_t> parent = item.parent_id;
  if (parent && *parent == 0) parent.reset();
  json listing;
  try {
    listing = parent ? resources_.getChildren(*parent, context) : resources_.getBoxResources(boxOf(item), context);
  } catch (const Failure&) {
    if (!parent) return false;
    ResourceNode probe = item;
    probe.id = *parent;
    const std::optional<ResourceNode> folder = recorded(probe);
    return folder && goneFromPlatform(*folder, context);
  }
  if (!listing.is_object()) return false;
  const auto children = listing.find("children");
  if (children == listing.end() || children->is_null()) return true;  // an empty folder
  if (!children->is_array()) return false;
  for (const json& child : *children) {
    const auto id = child.find("id");
    if (id == child.end() || !id->is_number_integer() || id->get<std::int64_t>() != item.id) continue;
    return child.value("is_deleted", false) == true;
  }
  return true;
}

TaskBuilders::TaskBuilders(KeptState& kept, const BoxFolders& folders,
                           const RemoteResources& resources,
                           const RemoteTree& remoteTree)
    : kept_(kept), state_(kept.view()), folders_(folders), resources_(resources), remoteTree_(remoteTree) {}

namespace {

// When the item at `path` (or its folder, when it is gone) last changed: its status time, which
// only the kernel sets. 0 when neither is there.
std::int64_t changedAtNs(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    const auto cut = path.rfind(kSeparator);
    if (cut == std::string::npos || ::lstat(path.substr(0, cut).c_str(), &info) != 0) return 0;
  }
  return static_cast<std::int64_t>(info.st_ctim.tv_sec) * 1000000000LL + info.st_ctim.tv_nsec;
}

}  // namespace

void TaskBuilders::leaveToNextPass(const std::string& externalId, std::int64_t id, const std::string& path,
                                   const std::string& why, const char* label, const CallContext& context) const {
  Logger(LogKind::info, label, context.log)("Left to the next pass of the box: " + why);
  // Met again unchanged, the item makes no other pass: detection has the change (held back by
  // the user's rights, perhaps), and passes would only start over for ever.
  const std::int64_t changedAt = changedAtNs(path);
  {
    std::lock_guard guard(left_->mutex);
    auto [slot, added] = left_->changes.try_emplace({externalId, id}, changedAt);
    if (!added && slot->second == changedAt) return;
    slot->second = changedAt;
  }
  kept_.markForNextPass(externalId);
}

DownloadContent TaskBuilders::downloader(const CallContext& context, const std::string& externalId) const {
  const RemoteResources* resources = &resources_;
  return [resources, context, externalId](const std::string& url, const std::filesystem::path& destination) {
    resources->getAttachment(url, destination, context, externalId);
  };
}

std::optional<ResourceNode> TaskBuilders::recorded(const ResourceNode& node) const {
  std::optional<ResourceNode> found;
  state_.readBox(boxOf(node), [&](const BoxState& box) { found = box.tree->toPartialArray(node.id); });
  return found;
}

// The node at the place the internal tree gives it: its parent's local path, never the top of
// the box when the parent is not there yet (a folder whose creation failed).
static ResourceNode placedUnderRecordedParent(const SyncState& state, const KeptState& kept,
                                              const ResourceNode& node) {
  if (node.parent_id && *node.parent_id != 0) {
    bool known = false;
    state.readBox(boxOf(node), [&](const BoxState& box) { known = box.tree->find(*node.parent_id) != nullptr; });
    if (!known) throw fileSystemError(FileSystemErrorKind::notFound, "", node, "notFound");
  }
  return kept.withRelativePath(node, boxOf(node));
}

// The item where it is now: a folder above it may have been renamed or moved by an earlier
// task of the same run, after the operation recorded its path. Its own name stays the one the
// operation gives (the local item's current name, or the recorded one).
static ResourceNode inItsFolderNow(const SyncState& state, const ResourceNode& node) {
  if (!node.parent_id || *node.parent_id == 0) return node;
  std::optional<std::string> folder;
  state.readBox(boxOf(node), [&](const BoxState& box) {
    if (const ResourceNode* parent = box.tree->find(*node.parent_id)) folder = parent->relativePath;
  });
  const auto slash = node.relativePath.rfind(kSeparator);
  if (!folder || slash == std::string::npos) return node;
  ResourceNode moved = node;
  moved.relativePath = *folder + node.relativePath.substr(slash);
  return moved;
}

Task TaskBuilders::buildTask(const Operation& operation, const std::string& externalId, const CallContext& context,
                             bool listedThisPass) const {
  const auto& from = operation.from;
  const auto& to = operation.to;
  std::optional<Task> task;
  if (operation.source == TreeType::Local) {
    switch (operation.type) {
      case OperationType::ADD:
        if (from) task = buildCreateRemoteTask(*from, context);
        break;
      case OperationType::UPDATE:
        // The platform's change request carries no extension: a new extension is a new item.
        if (from && to && !from->isDir() && !sameName(from->ext, to->ext))
          task = buildReplaceRemoteTask(*from, *to, context);
        else if (from && to)
          task = buildUpdateRemoteTask(*from, *to, context);
        break;
      case OperationType::REMOVE:
        if (to) task = buildRemoveRemoteTask(*to, context);
        break;
      case OperationType::REVERT_UPDATE:
        if (from && to) task = buildUpdateLocalTask(*to, *from, context, true);
        break;
      case OperationType::REVERT_REMOVE:
        if (to) task = buildCreateLocalTask(*to, context, true);
        break;
      case OperationType::REVERT_ADD:
        if (from) task = buildRemoveLocalTask(*from, context, false);
        break;
    }
  } else if (operation.source == TreeType::Remote) {
    switch (operation.type) {
      case OperationType::ADD:
        if (from) task = buildCreateLocalTask(*from, context, false, listedThisPass);
        break;
      case OperationType::UPDATE:
        if (from && to) task = buildUpdateLocalTask(*from, *to, context);
        break;
      case OperationType::REMOVE:
        if (to) task = buildRemoveLocalTask(*to, context);
        break;
      case OperationType::REVERT_ADD:
        if (from) task = buildRemoveRemoteTask(*from, context);
        break;
      default:
        break;
    }
  }
  if (!task) fail("Unknown operation", {{"externalId", externalId}, {"operation", toJson(operation)}});
  task->bytes = taskBytes(operation);
  // An on-demand box gets placeholders where content would come down: no bytes move.
  const bool bringsContent = operation.source == TreeType::Local
                                 ? operation.type == OperationType::REVERT_UPDATE || operation.type == OperationType::REVERT_REMOVE
                                 : operation.type == OperationType::ADD || operation.type == OperationType::UPDATE;
  if (bringsContent && folders_.storageOf(externalId) == BoxStorage::onDemand) task->bytes = 0;
  return std::move(*task);
}

Task TaskBuilders::buildCreateRemoteTask(const ResourceNode& node, const CallContext& context) const {
  Task task;
  task.id = keyOf(node, kCreateFromLocal);
  task.run = [this, node, context]() -> std::optional<ResourceNode> {
    const std::string box = boxOf(node);
    ResourceNode resource = node;
    state_.readBox(box, [&](const BoxState& state) { resource.parent_id = resolveParentId(node.parent_id, *state.tree); });
    if (!node.isDir()) {
      const json uploaded = resources_.postUploadBoxResource(
          node, {folders_.localEntryPath(node), box, node.fileName(), std::nullopt}, context);
      const auto url = uploaded.find("url");
      resource.url = url != uploaded.end() && url->is_string() ? std::optional(url->get<std::string>()) : std::nullopt;
      resource.cloudfile_id = uploaded.value("id", json());
    }
    return withLocalCopy(resources_.postBoxResources(box, creationBody(resource), context), node);
  };
  task.onSuccess = [this](const std::optional<ResourceNode>& result) {
    if (result) kept_.recordNode(TreeAction::add, *result);
  };
  return task;
}

Task TaskBuilders::buildReplaceRemoteTask(const ResourceNode& node, const ResourceNode& oldNode,
                                          const CallContext& context) const {
  Task task;
  task.id = keyOf(node, kUpdateFromLocal);
  task.run = [this, node, oldNode, context]() -> std::optional<ResourceNode> {
    // The file goes up as a new item under its full new name; the old item then goes to the
    // platform's bin, so nothing is lost on either side.
    const std::string box = boxOf(node);
    ResourceNode resource = node;
    state_.readBox(box, [&](const BoxState& state) { resource.parent_id = resolveParentId(node.parent_id, *state.tree); });
    const json uploaded = resources_.postUploadBoxResource(
        node, {folders_.localEntryPath(node), box, node.fileName(), std::nullopt}, context);
    const auto url = uploaded.find("url");
    resource.url = url != uploaded.end() && url->is_string() ? std::optional(url->get<std::string>()) : std::nullopt;
    resource.cloudfile_id = uploaded.value("id", json());
    ResourceNode created = withLocalCopy(resources_.postBoxResources(box, creationBody(resource), context), node);
    try {
      resources_.update(oldNode.id, deletionBody(oldNode.parent_id), context);
    } catch (const Failure&) {
      // Not the user's to remove: the new item stands and the old one comes back as a
      // platform item the next pass downloads; this failure tells the user once.
      kept_.record(box, {{TreeAction::remove, oldNode}, {TreeAction::add, created}});
      throw;
    }
    return created;
  };
  task.onSuccess = [this, oldNode](const std::optional<ResourceNode>& result) {
    std::vector<TreeStep> steps = {{TreeAction::remove, oldNode}};
    if (result) steps.push_back({TreeAction::add, *result});
    kept_.record(std::string(oldNode.sphereExternalId()), steps);
  };
  return task;
}

Task TaskBuilders::buildUpdateRemoteTask(const ResourceNode& node, const ResourceNode& oldNode,
                                  const CallContext& context) const {
  Task task;
  task.id = keyOf(node, kUpdateFromLocal);
  task.run = [this, node, oldNode, context]() -> std::optional<ResourceNode> {
    const std::string box = boxOf(node);
    const bool newContent = !node.isDir() && localContentChanged(node, oldNode);
    // A rename or move made together with an edit must reach the platform too, else the next
    // pass would take the platform's old name for a change and undo the user's.
    const bool renamed = !sameName(node.name, oldNode.name);
    const bool moved = node.parent_id.value_or(0) != oldNode.parent_id.value_or(0);
    ordered_json body = ordered_json::object();
    body["parent_id"] = node.parent_id.value_or(0);

    if (newContent && node.version) {
      const json version = resources_.createVersion(
          node, {folders_.localEntryPath(node), node.fileName(), node.version->major, node.version->minor},
          context);
      ResourceNode result = node;
      result.version = versionFrom(version);
      // The platform's record now points at the new content; keep that, so the next pass does
      // not take it for a change made there.
      if (version.contains("cloudfile_id")) result.cloudfile_id = version["cloudfile_id"];
      if (version.contains("size") && version["size"].is_number_integer()) result.size = version["size"].get<std::int64_t>();
      if (!renamed && !moved) return result;
      body["name"] = node.name;
      return withLocalCopy(resources_.update(node.id, body, context), node);
    }
    if (newContent) {
      const json uploaded = resources_.postUploadBoxResource(
          node, {folders_.localEntryPath(node), box, node.fileName(), std::nullopt}, context);
      body["cloudfile_id"] = uploaded.value("id", json());
      if (renamed) body["name"] = node.name;
    } else {
      body["name"] = node.name;
    }
    return withLocalCopy(resources_.update(node.id, body, context), node);
  };
  task.onSuccess = [this](const std::optional<ResourceNode>& result) {
    if (result) kept_.recordNode(TreeAction::update, *result);
  };
  return task;
}

Task TaskBuilders::buildRemoveRemoteTask(const ResourceNode& node, const CallContext& context) const {
  Task task;
  task.id = keyOf(node, kRemoveFromLocal);
  task.run = [this, node, context]() -> std::optional<ResourceNode> {
    return withLocalCopy(resources_.update(node.id, deletionBody(node.parent_id), context), node);
  };
  task.onSuccess = [this](const std::optional<ResourceNode>& result) {
    if (result) kept_.recordNode(TreeAction::remove, *result);
  };
  return task;
}

Task TaskBuilders::buildCreateLocalTask(const ResourceNode& node, const CallContext& context, bool restoresContents,
                                        bool listed) const {
  Task task;
  task.id = keyOf(node, kCreateFromRemote);
  // A folder restored with its contents is recorded by the run itself (also when an item
  // fails); the success then has nothing more to write.
  auto recorded = std::make_shared<bool>(false);
  task.run = [this, node, context, restoresContents, listed, recorded]() -> std::optional<ResourceNode> {
    const std::string box = boxOf(node);
    ResourceNode fresh = listed ? node : resources_.get(node.id, context);
    // The platform answers deleted items too: one deleted meanwhile is not brought back.
    if (fresh.is_deleted || fresh.hasDeletedParents)
      throw ApiError("error-resource-deleted", {{"resource", toJson(node, false)}, {"callee", "get"}});
    ResourceNode target;
    if (fresh.name != node.name || fresh.parent_id != node.parent_id) {
      target = placedUnderRecordedParent(state_, kept_, node);
    } else {
      target = std::move(fresh);
      target.relativePath = node.relativePath;
    }
    const DownloadContent download = downloader(context, box);
    ResourceNode created = createEntry(folders_, target, download);
    if (!restoresContents || !created.isDir()) return created;

    // The folder comes back with everything below it. Whatever was made is recorded even when
    // an item fails, and the folder's old records go: an item not made is then a platform
    // item the next pass downloads, never a local removal.
    const std::vector<ResourceNode> children = remoteTree_.getAllBoxResourcesChildren(created, context);
    std::vector<ResourceNode> made;
    made.reserve(children.size());
    const auto record = [&] {
      std::vector<TreeStep> steps = {{TreeAction::remove, node}, {TreeAction::add, created}};
      steps.reserve(2 + made.size());
      for (const auto& item : made) steps.push_back({TreeAction::add, item});
      kept_.record(box, steps);
      *recorded = true;
    };
    try {
      for (const auto& child : children) made.push_back(createEntry(folders_, child, download));
    } catch (...) {
      record();
      throw;
    }
    record();
    return created;
  };
  task.onSuccess = [this, recorded](const std::optional<ResourceNode>& result) {
    if (result && !*recorded) kept_.recordNode(TreeAction::add, *result);
  };
  return task;
}

Task TaskBuilders::buildUpdateLocalTask(const ResourceNode& node, const ResourceNode& oldNode, const CallContext& context,
                                 bool revertsLocalUpdate) const {
  Task task;
  task.id = keyOf(node, kUpdateFromRemote);
  task.run = [this, node, recordedOld = oldNode, context, revertsLocalUpdate]() -> std::optional<ResourceNode> {
    const ResourceNode placedOld = inItsFolderNow(state_, recordedOld);
    const LocalUpdateSteps steps = localUpdateSteps(node, placedOld, revertsLocalUpdate);
    if (!steps.any()) {
      ResourceNode result = withLocalCopy(node, placedOld);
      return result;
    }
    const std::string box = boxOf(node);
    // A user's change since the pass looked (or since the record, for a handler) is theirs: the
    // item stays as it is, and the next pass sees both changes.
    const std::string oldPath = safeEntryPath(folders_.boxFolder(box), placedOld.relativePath, placedOld);
    const auto leave = [&](const std::string& why, const std::string& path) {
      leaveToNextPass(box, placedOld.id, path, why, "buildUpdateLocalTask", context);
    };
    const bool recordsCopy = placedOld.localId != 0 || placedOld.localModifiedAtNs != 0;
    if (recordsCopy && compareItemWithRecord(oldPath, placedOld) != RecordedCopy::asRecorded) {
      leave("local item changed: " + placedOld.relativePath, oldPath);
      return std::nullopt;
    }
    ResourceNode current = placedOld;
    try {
      if (steps.move) {
        current = moveEntry(folders_, placedOld, placedUnderRecordedParent(state_, kept_, node));
      } else if (steps.rename) {
        current = renameEntry(folders_, placedOld, node);
      }
    } catch (const LocalCopyChanged& met) {
      leave(met.message(), oldPath);
      return std::nullopt;
    }
    if (steps.replaceContent) {
      // A rename keeps size and time, so the copy at its new place is checked against what was
      // recorded before the task began.
      ResourceNode before = placedOld;
      before.relativePath = current.relativePath;
      try {
        current = replaceEntryContent(folders_, before, node, downloader(context, box));
      } catch (const LocalCopyChanged& met) {
        leave(met.message(), folders_.boxFolder(box) + current.relativePath);
        if (!steps.move && !steps.rename) return std::nullopt;
        // The rename is done; the content stays the recorded one on both sides, so the next
        // pass sees the platform's new content next to the user's edit.
        current.size = placedOld.size;
        current.cloudfile_id = placedOld.cloudfile_id;
        current.url = placedOld.url;
        current.version = placedOld.version;
      }
    }
    return current;
  };
  task.onSuccess = [this](const std::optional<ResourceNode>& result) {
    if (result) kept_.recordNode(TreeAction::update, *result);
  };
  return task;
}

Task TaskBuilders::buildRemoveLocalTask(const ResourceNode& node, const CallContext& context, bool withRemoteUpdate) const {
  Task task;
  task.id = keyOf(node, kRemoveLocal);
  task.run = [this, recordedNode = node, context, withRemoteUpdate]() -> std::optional<ResourceNode> {
    const ResourceNode item = inItsFolderNow(state_, recordedNode);
    if (!withRemoteUpdate) {
      removeEntry(folders_, item);
      return std::nullopt;
    }
    ResourceNode fresh;
    try {
      fresh = resources_.get(item.id, context);
    } catch (const Failure&) {
      if (!goneFromPlatform(item, context)) throw;
      fresh = item;  // gone from the platform either way
    }
    fresh.relativePath = item.relativePath;
    if (fresh.sphereExternalId().empty()) fresh.setSphereExternalId(boxOf(item));
    ResourceNode record = recorded(item).value_or(item);
    record.relativePath = item.relativePath;
    if (record.sphereExternalId().empty()) record.setSphereExternalId(boxOf(item));
    // A file the user edited since is theirs: it stays recorded, and the next pass sees the
    // edit next to the removal.
    if (!record.isDir() && compareWithRecord(folders_, record) == RecordedCopy::changed) {
      leaveToNextPass(boxOf(item), record.id, folders_.getAbsoluteEntryPath(record),
                      "local file changed: " + record.relativePath, "buildRemoveLocalTask", context);
      return std::nullopt;
    }
    const TrackedRemoval removal = removeTrackedEntry(folders_, record);
    if (!removal.removedAll()) {
      Logger(LogKind::info, "buildRemoveLocalTask", context.log)("Kept local items the platform never had",
                                                                 json(removal.kept));
      // Out of the record, what was kept is a local addition: the next pass sends it.
      kept_.markForNextPass(boxOf(item));
    }
    return fresh;
  };
  task.onSuccess = [this](const std::optional<ResourceNode>& result) {
    if (result) kept_.recordNode(TreeAction::remove, *result);
  };
  return task;
}

}  // namespace tessary::sync
