#pragma once
#include <optional>
#include <string>
#include <vector>

#include "core/platform/call_context.hpp"
#include "core/sync/box_folders.hpp"
#include "core/sync/box_state.hpp"
#include "core/sync/entry_operations.hpp"
#include "core/sync/internal_tree.hpp"
#include "core/sync/operation.hpp"
#include "core/sync/operation_maps.hpp"
#include "core/sync/pass_progress.hpp"
#include "core/sync/remote_resources.hpp"
#include "core/sync/remote_tree.hpp"
#include "core/sync/sync_state.hpp"
#include "core/sync/task.hpp"

namespace tessary::sync {

// The tasks of a box: which task carries out an operation, and the ways a list of them runs.
// Each task records its result in the internal tree as soon as it succeeded, so a pass that
// stops half-way leaves a tree that matches what was done.
class Tasks {
 public:
  Tasks(SyncState& state, InternalTree& internal, const BoxFolders& folders, const RemoteResources& resources,
        const RemoteTree& remoteTree);

  // The task of an operation; "Unknown operation" for a kind without one.
  Task buildTask(const Operation& operation, const std::string& externalId,
                 const platform::CallContext& context) const;

  Task buildCreateRemoteTask(const ResourceNode& node, const platform::CallContext& context) const;
  Task buildUpdateRemoteTask(const ResourceNode& node, const ResourceNode& oldNode,
                             const platform::CallContext& context) const;
  Task buildRemoveRemoteTask(const ResourceNode& node, const platform::CallContext& context) const;
  // `restoresContents`: a folder the user removed locally comes back with everything below it.
  Task buildCreateLocalTask(const ResourceNode& node, const platform::CallContext& context,
                            bool restoresContents = false) const;
  // `node` is the state to reach, `oldNode` the local item as it is now.
  Task buildUpdateLocalTask(const ResourceNode& node, const ResourceNode& oldNode, const platform::CallContext& context,
                            bool revertsLocalUpdate = false) const;
  // With `withRemoteUpdate` the platform removed the item: only what the internal tree recorded
  // is removed from disk. Without, the new local item is deleted as it is.
  Task buildRemoveLocalTask(const ResourceNode& node, const platform::CallContext& context,
                            bool withRemoteUpdate = true) const;

  // The standard operations of a pass, each key's operations in order. Gives the failures.
  std::vector<FailureRecord> executeStandardTasks(const StandardOperations& operations, const std::string& externalId,
                                                  const platform::CallContext& context,
                                                  const ProgressListener& progress = {}) const;
  // Every task built first, then run one after the other; a failing task does not stop the
  // others and nothing is retried. Nothing for an empty list. A cancellation (SyncError) ends
  // the execution between two tasks.
  std::optional<std::vector<FailureRecord>> executeSequentially(const std::vector<Operation>& operations,
                                                                const std::string& externalId,
                                                                const platform::CallContext& context,
                                                                const ProgressListener& progress = {}) const;
  // One operation; a failure of the task is logged and goes no further.
  void executeSingleTask(const Operation& operation, const std::string& externalId,
                         const platform::CallContext& context) const;

 private:
  DownloadContent downloader(const platform::CallContext& context) const;
  // The internal node with that id, with its contents (nested); nothing when unknown.
  std::optional<ResourceNode> recorded(const ResourceNode& node) const;

  SyncState& state_;
  InternalTree& internal_;
  const BoxFolders& folders_;
  const RemoteResources& resources_;
  const RemoteTree& remoteTree_;
};

}  // namespace tessary::sync
