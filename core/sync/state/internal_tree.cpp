/*
 * Reads and edits the tree kept in a box's state. Writes pass through change, which hands the tree
 * to a callback inside one updateBox call, so a batch or a list of steps is a single update of the
 * box; reads go through readBox. An id without a box throws missingBoxState, except where an empty
 * list returns before the lookup.
 */
#include "core/sync/state/internal_tree.hpp"

#include "core/sync/model/engine_error.hpp"

namespace tessary::sync {

namespace {

[[noreturn]] void missingBox(const std::string& externalId) { throw missingBoxState(externalId); }

}  // namespace

void InternalTree::change(const std::string& externalId,
                          const std::function<void(ResourceTree&)>& apply_change) {
  if (!state_.updateBox(externalId, [&](BoxState& box) { apply_change(box.tree.edit()); }))
    missingBox(externalId);
}

// The shared pointer is carried out of the callback, so the caller can go on using the tree after
// readBox has returned.
std::shared_ptr<const ResourceTree> InternalTree::snapshotInternalTree(const std::string& externalId) const {
  std::shared_ptr<const ResourceTree> tree;
  if (!state_.readBox(externalId, [&](const BoxState& box) { tree = box.tree.snapshot(); }))
    missingBox(externalId);
  return tree;
}

bool InternalTree::actionOnResource(TreeAction action, const ResourceNode& node) {
  bool result = false;
  change(std::string(node.sphereExternalId()), [&](ResourceTree& tree) { result = applyTreeAction(tree, action, node); });
  return result;
}

void InternalTree::batchActionOnResource(TreeAction action, const std::vector<ResourceNode>& nodes) {
  // This has to come before front(), which is undefined on an empty vector.
  if (nodes.empty()) return;
  const std::string externalId(nodes.front().sphereExternalId());
  // The whole batch is compared before the first change, so a mixed one leaves the tree untouched.
  for (const auto& node : nodes) {
    if (node.sphereExternalId() != externalId)
      fail("resources should belong to the same box but external ids are diffrent");
  }
  change(externalId, [&](ResourceTree& tree) {
    for (const auto& node : nodes) applyTreeAction(tree, action, node);
  });
}

bool InternalTree::addResource(const ResourceNode& node) { return actionOnResource(TreeAction::add, node); }
bool InternalTree::updateResource(const ResourceNode& node) {
  return actionOnResource(TreeAction::update, node);
}
void InternalTree::removeResource(const ResourceNode& node) { actionOnResource(TreeAction::remove, node); }
void InternalTree::addResources(const std::vector<ResourceNode>& nodes) {
  batchActionOnResource(TreeAction::add, nodes);
}

// The caller names the box; unlike in batchActionOnResource, the nodes' own sphere ids are not
// compared with it.
void InternalTree::recordAgreements(const std::string& externalId, const std::vector<Agreement>& agreements) {
  if (agreements.empty()) return;
  change(externalId, [&](ResourceTree& tree) {
    for (const auto& agreement : agreements) applyTreeAction(tree, agreement.action, agreement.node);
  });
}

// Steps run in list order, each on the tree as the earlier ones left it.
void InternalTree::record(const std::string& externalId, const std::vector<TreeStep>& steps) {
  if (steps.empty()) return;
  change(externalId, [&](ResourceTree& tree) {
    for (const auto& step : steps) applyTreeAction(tree, step.action, step.node);
  });
}

void InternalTree::resetTree(const std::string& externalId) {
  change(externalId, [](ResourceTree& tree) { tree = ResourceTree(TreeType::Internal); });
}

ResourceNode InternalTree::withRelativePath(ResourceNode resource, const std::string& externalId) const {
  resource.relativePath.clear();
  const bool found = state_.readBox(externalId, [&](const BoxState& box) {
    const ResourceNode* parent = nullptr;
    // With no parent id, or with 0, no lookup is made and buildRelativePath gets a null parent.
    // The pointer found leads into the box's tree, so the path is built while still inside the
    // callback.
    if (resource.parent_id && *resource.parent_id != 0) parent = box.tree->find(*resource.parent_id);
    resource.relativePath = buildRelativePath(resource, parent);
  });
  if (!found) missingBox(externalId);
  return resource;
}

}  // namespace tessary::sync
