/*
 * Builds and runs the tasks behind the choices of the errors screen. runStep first checks that the
 * local item is still what the step expects, then has buildStepTask pick the builder for the
 * step's kind and runs the result. The tasks built here have two halves: run does the disk and
 * platform work and returns a node, and onSuccess records it in the kept state. Their closures
 * copy the nodes they need but hold the ChoiceTasks object by pointer, so that object must live
 * until its tasks have finished.
 */
#include "core/sync/errors/choice_tasks.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <set>

#include "core/failure.hpp"
#include "core/platform/logger.hpp"
#include "core/sync/local/entry_operations.hpp"
#include "core/sync/local/recorded_copy.hpp"
#include "core/sync/local/safe_path.hpp"
#include "core/sync/model/engine_error.hpp"
#include "core/sync/model/resource_node_json.hpp"
#include "core/sync/model/unicode_nfd.hpp"
#include "core/sync/tasks/task_rules.hpp"

namespace tessary::sync {

using nlohmann::json;
using platform::CallContext;
using platform::LogKind;
using platform::Logger;

namespace {

// Where a choice's tasks record what they made: the box of the choice.
ResourceNode inBox(ResourceNode node, const std::string& externalId) {
  // Only an empty box id is filled in; a node that already names a box keeps it.
  if (node.sphereExternalId().empty()) node.setSphereExternalId(externalId);
  return node;
}

std::string fullName(const std::string& name, const std::string& ext) { return ext.empty() ? name : name + "." + ext; }

// The names a listing answer holds.
void listedNames(const json& listing, std::vector<std::string>& names) {
  // An answer of another shape adds no names instead of failing the step.
  if (!listing.is_object()) return;
  const auto children = listing.find("children");
  if (children == listing.end() || !children->is_array()) return;
  for (const json& child : *children) {
    // A deleted child does not occupy its name.
    if (!child.is_object() || child.value("is_deleted", false) == true) continue;
    const json name = child.value("name", json());
    const json ext = child.value("ext", json());
    // A child without a text name is skipped, while a missing or non-text extension just counts as
    // none.
    if (!name.is_string()) continue;
    names.push_back(fullName(name.get<std::string>(), ext.is_string() ? ext.get<std::string>() : std::string()));
  }
}

// What a step expects of the local item it changes before it may change it.
enum class Expected {
  nothing,     // the step changes no local item
  asRecorded,  // the item as the operation saw it (a folder: as the internal tree records it)
  freePlace,   // nothing at the item's place: a restored or downloaded item never replaces one
  sameFolder,  // a folder only this device has: still the folder of that local identity
};

// node points into the ChoiceStep given to localItemOf, so it must not outlive that step. It is
// null only when nothing is expected.
struct LocalItem {
  Expected expected = Expected::nothing;
  const ResourceNode* node = nullptr;
};

// Finds the one local item a step would change and the condition it must meet. The kinds
// keepLocalAsNew, sendAsNewVersion and recordAgreement leave the item on disk as it is, so they
// fall through to an empty answer.
LocalItem localItemOf(const ChoiceStep& step) {
  // This kind renames the item on disk before sending it, so the item must still be the one the
  // user saw.
  if (step.kind == ChoiceStep::Kind::sendUnderFreeName && step.local) return {Expected::asRecorded, &*step.local};
  if (step.kind != ChoiceStep::Kind::operation || !step.operation) return {};
  const Operation& operation = *step.operation;
  const auto& from = operation.from;
  const auto& to = operation.to;
  // With a Local source, only the reverting types touch the disk: taking back an update or an
  // addition acts on the item in from, while taking back a removal puts the item in to back, which
  // needs a free place.
  if (operation.source == TreeType::Local) {
    switch (operation.type) {
      case OperationType::REVERT_UPDATE:
        if (from) return {Expected::asRecorded, &*from};
        break;
      case OperationType::REVERT_ADD:
        // A folder only this device has was never recorded, contents included: what the user
        // asked to delete is that folder, recognised by its local identity.
        if (from) return {from->isDir() ? Expected::sameFolder : Expected::asRecorded, &*from};
        break;
      case OperationType::REVERT_REMOVE:
        if (to) return {Expected::freePlace, &*to};
        break;
      default:
        break;
    }
    return {};
  }
  // For any other source the change arrives on this device: an update or removal acts on the local
  // copy in to, an addition creates one at the place of from.
  switch (operation.type) {
    case OperationType::UPDATE:
    case OperationType::REMOVE:
      if (to) return {Expected::asRecorded, &*to};
      break;
    case OperationType::ADD:
      if (from) return {Expected::freePlace, &*from};
      break;
    default:
      break;
  }
  return {};
}

}  // namespace

// Both sides are brought to Unicode form D, so an accented letter stored as one code point matches
// the same letter stored as two. For "report" and "pdf" with "report.pdf" and "report (2).pdf"
// taken, N = 2 collides and "report (3)" is returned, without the extension. The loop ends because
// taken is finite.
std::string freeName(const std::string& name, const std::string& ext, const std::vector<std::string>& taken) {
  std::set<std::string> used;
  for (const auto& existing : taken) used.insert(toNfd(existing));
  for (int n = 2;; ++n) {
    std::string candidate = name + " (" + std::to_string(n) + ")";
    if (!used.contains(toNfd(fullName(candidate, ext)))) return candidate;
  }
}

Task ChoiceTasks::buildStepTask(const ChoiceStep& step, const std::string& externalId, const CallContext& context) const {
  switch (step.kind) {
    case ChoiceStep::Kind::operation:
      if (step.operation) return buildTask(*step.operation, externalId, context);
      break;
    case ChoiceStep::Kind::keepLocalAsNew:
      if (step.local && step.other) return buildKeepLocalAsNewTask(*step.local, *step.other, externalId, context);
      break;
    case ChoiceStep::Kind::sendUnderFreeName:
      if (step.local) return buildSendUnderFreeNameTask(*step.local, externalId, context);
      break;
    case ChoiceStep::Kind::sendAsNewVersion:
      if (step.local && step.other) return buildSendAsNewVersionTask(*step.local, *step.other, externalId, context);
      break;
    case ChoiceStep::Kind::recordAgreement:
      if (step.local && step.other) return buildRecordAgreementTask(*step.local, *step.other, externalId);
      break;
  }
  // Reached when a step lacks the operation or the nodes its kind needs. runStep turns the
  // exception into a failed outcome.
  fail("Unknown operation", {{"externalId", externalId}});
}

bool ChoiceTasks::localItemAsOffered(const ChoiceStep& step, const std::string& externalId) const {
  const LocalItem item = localItemOf(step);
  if (item.expected == Expected::nothing) return true;
  // A copy, because a folder's node is replaced by its record below.
  ResourceNode node = inBox(*item.node, externalId);
  switch (item.expected) {
    case Expected::nothing:
      return true;
    case Expected::freePlace:
      return compareWithRecord(folders_, node) == RecordedCopy::missing;
    case Expected::sameFolder: {
      const std::string path = safeEntryPath(folders_.boxFolder(externalId), node.relativePath, node);
      struct stat info {};
      // lstat does not follow links, so a symbolic link now at this path is not taken for the
      // folder. The inode number tells the folder from another one created since under the same
      // name.
      return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
             static_cast<std::int64_t>(info.st_ino) == node.localId;
    }
    case Expected::asRecorded:
      if (node.isDir()) {
        // A folder is compared with its recorded contents, at the place the operation saw it.
        std::optional<ResourceNode> record = recorded(node);
        // Without a record there is nothing to compare the folder with, so it counts as changed.
        if (!record) return false;
        record->relativePath = node.relativePath;
        node = std::move(*record);
      }
      return isAsRecorded(folders_, node);
  }
  return false;
}

ChoiceTasks::StepOutcome ChoiceTasks::runStep(const ChoiceStep& step, const std::string& externalId,
                                              const CallContext& context) const {
  try {
    // The check sits inside the try because building a path can throw as well; that becomes a
    // failed outcome, not leftToPass.
    if (!localItemAsOffered(step, externalId)) {
      const LocalItem item = localItemOf(step);
      Logger(LogKind::info, "pickChoice", context.log)(
          "Left to the pass that follows: the local item changed since the choice was offered",
          json{{"path", item.node ? item.node->relativePath : std::string()}});
      return {StepOutcome::Kind::leftToPass, std::nullopt};
    }
    if (auto failed = runSingleTask(buildStepTask(step, externalId, context), context))
      return {StepOutcome::Kind::failed, std::move(failed)};
  } catch (const std::exception& failure) {  // a step without a task, a name that cannot be a path
    return {StepOutcome::Kind::failed, FailureRecord::of(failure)};
  }
  return {StepOutcome::Kind::done, std::nullopt};
}

ResourceNode ChoiceTasks::createOnPlatform(const ResourceNode& node, const std::string& externalId,
                                           const CallContext& context) const {
  ResourceNode resource = node;
  // The parent is resolved when the task runs, against the tree as it is then, not as it was when
  // the choice was offered.
  state_.readBox(externalId, [&](const BoxState& box) { resource.parent_id = resolveParentId(node.parent_id, *box.tree); });
  // A file's content goes up first, because the url and id from that answer must be in resource
  // before creationBody is built from it. A folder has no content and goes straight to the
  // creation.
  if (!node.isDir()) {
    const json uploaded = resources_.postUploadBoxResource(
        node, {folders_.localEntryPath(node), externalId, node.fileName(), std::nullopt}, context);
    const auto url = uploaded.find("url");
    // An answer without a text url leaves the field empty, and a missing id becomes null.
    resource.url = url != uploaded.end() && url->is_string() ? std::optional(url->get<std::string>()) : std::nullopt;
    resource.cloudfile_id = uploaded.value("id", json());
  }
  // The returned node starts from the platform's answer and is joined with node, the local side,
  // so that the caller can record both as one item.
  return inBox(withLocalCopy(resources_.postBoxResources(externalId, creationBody(resource), context), node), externalId);
}

Task ChoiceTasks::buildKeepLocalAsNewTask(const ResourceNode& local, const ResourceNode& recorded,
                                          const std::string& externalId, const CallContext& context) const {
  Task task;
  task.id = std::to_string(local.id) + std::string(kCreateFromLocal);
  // A folder counts as 0 bytes, since only its creation is sent.
  task.bytes = local.isDir() ? 0 : local.localSize;
  task.run = [this, local, externalId, context]() -> std::optional<ResourceNode> {
    return createOnPlatform(local, externalId, context);
  };
  // The local copy now belongs to the new item; the platform's item (with whatever the record
  // held below it) comes down again as the platform's.
  task.onSuccess = [this, recorded = inBox(recorded, externalId), externalId](const std::optional<ResourceNode>& result) {
    // The old item's removal is listed before the new item's addition, and both go into one record
    // call. Without a result only the removal is recorded.
    std::vector<TreeStep> steps = {{TreeAction::remove, recorded}};
    if (result) steps.push_back({TreeAction::add, *result});
    kept_.record(externalId, steps);
  };
  return task;
}

Task ChoiceTasks::buildSendUnderFreeNameTask(const ResourceNode& local, const std::string& externalId,
                                             const CallContext& context) const {
  Task task;
  task.id = std::to_string(local.id) + std::string(kCreateFromLocal);
  task.bytes = local.isDir() ? 0 : local.localSize;
  task.run = [this, local, externalId, context]() -> std::optional<ResourceNode> {
    std::optional<std::int64_t> parent;
    state_.readBox(externalId, [&](const BoxState& box) { parent = resolveParentId(local.parent_id, *box.tree); });
    // A parent id of 0 is handled like no parent: the names then come from the box's own listing
    // instead of a folder's children.
    if (parent && *parent == 0) parent.reset();

    // Free on both sides: the folder on disk and the platform's listing of the same folder.
    std::vector<std::string> taken;
    listedNames(parent ? resources_.getChildren(*parent, context) : resources_.getBoxResources(externalId, context), taken);
    const std::filesystem::path folder = std::filesystem::path(folders_.localEntryPath(local)).parent_path();
    // Listing comes before the rename, so a folder that cannot be read fails the task with nothing
    // changed. The item's own name is in the list too, which does no harm: each candidate carries
    // a number.
    for (const auto& entry : std::filesystem::directory_iterator(folder)) taken.push_back(entry.path().filename().string());

    ResourceNode renamed = local;
    renamed.name = freeName(local.name, local.ext, taken);
    // Only the last part of the path changes. With "/" as separator, "/docs/report.pdf" is cut at
    // index 5 to "/docs" and becomes "/docs/report (2).pdf"; a path without a separator gets one
    // in front.
    const auto slash = local.relativePath.rfind(kSeparator);
    renamed.relativePath = local.relativePath.substr(0, slash == std::string::npos ? 0 : slash) + kSeparator +
                           renamed.fileName();
    // Renamed first: should the platform refuse the new item, the user's copy is already out of
    // the way and the next pass sends it as a new item.
    const ResourceNode moved = renameEntry(folders_, local, renamed);
    // The upload reads from the path of the node it is given, so it must be moved: nothing is left
    // at local's old path.
    return createOnPlatform(moved, externalId, context);
  };
  task.onSuccess = [this](const std::optional<ResourceNode>& result) {
    if (result) kept_.recordNode(TreeAction::add, *result);
  };
  return task;
}

Task ChoiceTasks::buildSendAsNewVersionTask(const ResourceNode& local, const ResourceNode& remote,
                                            const std::string& externalId, const CallContext& context) const {
  Task task;
  task.id = std::to_string(remote.id) + std::string(kUpdateFromLocal);
  task.bytes = local.localSize;
  task.run = [this, local, remote, externalId, context]() -> std::optional<ResourceNode> {
    // The item is fetched again so that the new version builds on the platform's current major and
    // minor numbers, not on those known when the choice was offered.
    ResourceNode fresh = resources_.get(remote.id, context);
    // An item deleted meanwhile, itself or through a parent, stops the task before any content is
    // sent.
    if (fresh.is_deleted || fresh.hasDeletedParents)
      throw ApiError("error-resource-deleted", {{"resource", toJson(remote, false)}, {"callee", "get"}});
    const ResourceVersion current = fresh.version.value_or(ResourceVersion{});
    const json answer = resources_.createVersion(
        fresh, {folders_.localEntryPath(local), fresh.fileName(), current.major, current.minor}, context);
    // The result keeps what fresh says except for the fields the answer replaces: the version, and
    // cloudfile_id and size when present. A size that is not an integer is ignored.
    ResourceNode result = fresh;
    result.version = versionFrom(answer);
    if (answer.contains("cloudfile_id")) result.cloudfile_id = answer["cloudfile_id"];
    if (answer.contains("size") && answer["size"].is_number_integer()) result.size = answer["size"].get<std::int64_t>();
    return inBox(withLocalCopy(result, local), externalId);
  };
  task.onSuccess = [this](const std::optional<ResourceNode>& result) {
    if (result) kept_.recordNode(TreeAction::add, *result);
  };
  return task;
}

Task ChoiceTasks::buildRecordAgreementTask(const ResourceNode& local, const ResourceNode& remote,
                                           const std::string& externalId) const {
  Task task;
  task.id = std::to_string(remote.id) + "_agreement";
  // Neither disk nor platform is touched here: run only joins the two nodes, and the whole effect
  // is the record made in onSuccess.
  task.run = [local, remote, externalId]() -> std::optional<ResourceNode> {
    return inBox(withLocalCopy(remote, local), externalId);
  };
  task.onSuccess = [this](const std::optional<ResourceNode>& result) {
    if (result) kept_.recordNode(TreeAction::add, *result);
  };
  return task;
}

}  // namespace tessary::sync
