/*
 * Finds what one side changed by comparing its tree with the internal one, matching items by id.
 * The first walk yields additions and updates, the second the removals, and both write into one
 * map keyed by node id.
 */
#include "core/sync/reconcile/operation_detection.hpp"

#include "core/sync/reconcile/content_change.hpp"
#include "core/sync/model/unicode_nfd.hpp"

namespace tessary::sync {

std::vector<ResourceField> compareFields(const ResourceNode& node, const ResourceNode& internalNode,
                                         TreeType source) {
  std::vector<ResourceField> diff;
  if (!sameName(node.name, internalNode.name)) diff.push_back(ResourceField::Name);
  if (node.parent_id != internalNode.parent_id) diff.push_back(ResourceField::ParentId);
  if (node.is_deleted != internalNode.is_deleted) diff.push_back(ResourceField::IsDeleted);
  if (node.is_locked != internalNode.is_locked) diff.push_back(ResourceField::IsLocked);
  if (!sameName(node.ext, internalNode.ext)) diff.push_back(ResourceField::Ext);
  // Content is compared only between two files, and the side decides which fields count: local
  // size and time, or the platform's size and stored file.
  if (!node.isDir() && !internalNode.isDir()) {
    if (source == TreeType::Local && localContentChanged(node, internalNode))
      diff.push_back(ResourceField::LocalSize);
    else if (source == TreeType::Remote && remoteContentChanged(node, internalNode))
      diff.push_back(ResourceField::Size);
  }
  return diff;
}

OperationMap processOperations(const ResourceTree& compared, const ResourceTree& internal) {
  const TreeType source = compared.type();
  OperationMap operations;

  compared.walk([&](const ResourceNode& node) {
    if (const ResourceNode* known = internal.find(node.id)) {
      auto diff = compareFields(node, *known, source);
      if (!diff.empty())
        operations.set(node.id, Operation{source, OperationType::UPDATE, node, *known, std::move(diff), {}});
    } else {
      operations.set(node.id, Operation{source, OperationType::ADD, node, std::nullopt, std::nullopt, {}});
    }
    return true;
  });

  internal.walk([&](const ResourceNode& node) {
    // Returning false stops the descent, so a removed folder holding three files gives one REMOVE.
    // A child moved out of that folder is not lost: the first walk already reported it as an
    // update through its changed parent_id.
    if (compared.find(node.id)) return true;
    operations.set(node.id, Operation{source, OperationType::REMOVE, std::nullopt, node, std::nullopt, {}});
    return false;
  });
  return operations;
}

}  // namespace tessary::sync
