#pragma once
#include <memory>
#include <string>
#include <vector>

#include "core/sync/model/operation_maps.hpp"
#include "core/sync/model/resource_tree.hpp"
#include "core/sync/state/sync_state.hpp"

namespace tessary::sync {

// One change of a tree, as a task's outcome is recorded.
struct TreeStep {
  TreeAction action;
  ResourceNode node;
};

// The operations on a box's internal tree: each reads the box, changes its tree and writes it
// back as one step of the state (persisted), in time proportional to what changes. A box
// without state fails with a StateError.
class InternalTree {
 public:
  explicit InternalTree(SyncState& state) : state_(state) {}

  // The box's internal tree as it stands now, shared with the state instead of copied; it
  // stays so while held. A change of the box while it is held copies the state's tree once,
  // so a pass lets go of it before it changes the box.
  std::shared_ptr<const ResourceTree> snapshotInternalTree(const std::string& externalId) const;

  // On the box of the node (sphere.external_id); the result of the tree operation.
  bool addResource(const ResourceNode& node);
  bool updateResource(const ResourceNode& node);
  void removeResource(const ResourceNode& node);
  // All nodes belong to one box, else "resources should belong to the same box but external
  // ids are diffrent" and nothing is written; one write at the end.
  void addResources(const std::vector<ResourceNode>& nodes);
  // What reconciliation found both sides agree on, in its order, as one write.
  void recordAgreements(const std::string& externalId, const std::vector<Agreement>& agreements);
  // One outcome of several steps (an item replaced by another, a folder with its contents) as
  // one write, in order: the store and any reader see it before or after, never half recorded.
  void record(const std::string& externalId, const std::vector<TreeStep>& steps);
  void resetTree(const std::string& externalId);
  // A copy of the resource with its relativePath computed from the box's internal tree (a top
  // path when its parent is not there).
  ResourceNode withRelativePath(ResourceNode resource, const std::string& externalId) const;

  bool actionOnResource(TreeAction action, const ResourceNode& node);
  void batchActionOnResource(TreeAction action, const std::vector<ResourceNode>& nodes);

 private:
  void change(const std::string& externalId, const std::function<void(ResourceTree&)>& apply);

  SyncState& state_;
};

}  // namespace tessary::sync
