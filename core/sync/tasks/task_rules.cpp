/*
 * Pure decisions over resource nodes and operations: these functions read a version from a JSON
 * answer, translate a parent id, pick the steps that change a local item, and count the bytes an
 * operation moves. They touch neither disk nor network. The step choice and the byte count rest on
 * the same two content comparisons.
 */
#include "core/sync/tasks/task_rules.hpp"

#include "core/sync/reconcile/content_change.hpp"
#include "core/sync/model/unicode_nfd.hpp"

namespace tessary::sync {

ResourceVersion versionFrom(const nlohmann::json& answer) {
  ResourceVersion version;
  if (!answer.is_object()) return version;
  // Stays JSON null until the first unknown member turns it into an object, so an answer with only
  // major and minor leaves version.extra untouched. A non-integer major, such as the string "3",
  // is kept here too.
  nlohmann::json extra;
  for (const auto& [key, member] : answer.items()) {
    if (key == "major" && member.is_number_integer()) version.major = member.get<std::int64_t>();
    else if (key == "minor" && member.is_number_integer()) version.minor = member.get<std::int64_t>();
    else extra[key] = member;
  }
  if (!extra.is_null()) version.extra = KeptJson(std::move(extra));
  return version;
}

std::optional<std::int64_t> resolveParentId(const std::optional<std::int64_t>& parentId, const ResourceTree& internal) {
  if (!parentId) return std::nullopt;
  // A new local item names its parent by the parent's local identity (see buildLocalTree), so
  // that reading comes first: a platform id equal to some inode number must not win.
  if (const ResourceNode* byLocalId = internal.findByLocalId(*parentId)) return byLocalId->id;
  return parentId;  // a platform id (known or not)
}

LocalUpdateSteps localUpdateSteps(const ResourceNode& target, const ResourceNode& current, bool revertsLocalUpdate) {
  LocalUpdateSteps steps;
  // No parent and parent 0 both mean the top. Going from folder 5, "a" to folder 7, "b" gives move
  // alone, since the move carries the new name.
  steps.move = target.parent_id.value_or(0) != current.parent_id.value_or(0);
  steps.rename = !steps.move && (!sameName(target.name, current.name) || !sameName(target.ext, current.ext));
  if (!target.isDir() && !current.isDir()) {
    // Both comparisons take the possibly changed side first: the local copy for a revert, the
    // platform's node otherwise.
    steps.replaceContent = revertsLocalUpdate ? localContentChanged(current, target) : remoteContentChanged(target, current);
  }
  return steps;
}

std::int64_t taskBytes(const Operation& operation) {
  const auto& from = operation.from;
  const auto& to = operation.to;
  const auto file = [](const std::optional<ResourceNode>& node) { return node && !node->isDir(); };
  if (operation.source == TreeType::Local) {
    switch (operation.type) {
      case OperationType::ADD: return file(from) ? from->localSize : 0;
      case OperationType::UPDATE: return file(from) && to && localContentChanged(*from, *to) ? from->localSize : 0;
      // A revert brings the platform's content back, so the size is that of the internal node, not
      // of the edited local file.
      case OperationType::REVERT_UPDATE: return file(to) && from && localContentChanged(*from, *to) ? to->size : 0;
      case OperationType::REVERT_REMOVE: return file(to) ? to->size : 0;
      default: return 0;
    }
  }
  switch (operation.type) {
    case OperationType::ADD: return file(from) ? from->size : 0;
    case OperationType::UPDATE: return file(from) && to && remoteContentChanged(*from, *to) ? from->size : 0;
    default: return 0;
  }
}

}  // namespace tessary::sync
