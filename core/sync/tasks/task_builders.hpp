#pragma once
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/platform/call_context.hpp"
#include "core/sync/local/box_folders.hpp"
#include "core/sync/local/entry_operations.hpp"
#include "core/sync/model/operation.hpp"
#include "core/sync/remote/remote_resources.hpp"
#include "core/sync/remote/remote_tree.hpp"
#include "core/sync/state/kept_state.hpp"
#include "core/sync/state/sync_state.hpp"
#include "core/sync/tasks/task.hpp"

namespace tessary::sync {

// How a box's operations become tasks: which task carries out an operation, and the task of
// each kind. Each task records its result in the internal tree as soon as it succeeded, so a
// pass that stops half-way leaves a tree that matches what was done.
class TaskBuilders {
 public:
  TaskBuilders(KeptState& kept, const BoxFolders& folders,
               const RemoteResources& resources, const RemoteTree& remoteTree);
  // The task of an operation; "Unknown operation" for a kind without one. `listedThisPass`:
  // the operation's platform items come from the listing the pass just read, so a platform
  // item is downloaded as listed, without reading it again (a stale listing still fails the
  // download or is caught by the next pass's comparison).
  Task buildTask(const Operation& operation, const std::string& externalId,
                 const platform::CallContext& context, bool listedThisPass = false) const;

  Task buildCreateRemoteTask(const ResourceNode& node, const platform::CallContext& context) const;
  // A local file whose extension changed: created anew under its full name, the old item removed.
  Task buildReplaceRemoteTask(const ResourceNode& node, const ResourceNode& oldNode,
                              const platform::CallContext& context) const;
  Task buildUpdateRemoteTask(const ResourceNode& node, const ResourceNode& oldNode,
                             const platform::CallContext& context) const;
  Task buildRemoveRemoteTask(const ResourceNode& node, const platform::CallContext& context) const;
  // `restoresContents`: a folder the user removed locally comes back with everything below it.
  // `listed`: the node is the platform's record as just listed, not read again first.
  Task buildCreateLocalTask(const ResourceNode& node, const platform::CallContext& context,
                            bool restoresContents = false, bool listed = false) const;
  // `node` is the state to reach, `oldNode` the local item as it is now.
  Task buildUpdateLocalTask(const ResourceNode& node, const ResourceNode& oldNode, const platform::CallContext& context,
                            bool revertsLocalUpdate = false) const;
  // With `withRemoteUpdate` the platform removed the item: only what the internal tree recorded
  // is removed from disk; a file edited since stays recorded, and what a folder kept drops out
  // of the record, each for the next pass. Without, the new local item is deleted as it is.
  Task buildRemoveLocalTask(const ResourceNode& node, const platform::CallContext& context,
                            bool withRemoteUpdate = true) const;

 protected:
  // A local change met by a remote-side step is not a failure: the item (at `path`) is left as
  // the user has it and the box is marked for another pass, which sees both changes (a running
  // pass starts over; a push handler asks for one), once per change of the item.
  void leaveToNextPass(const std::string& externalId, std::int64_t id, const std::string& path, const std::string& why,
                       const char* label, const platform::CallContext& context) const;
  // Downloads of the box's content, stopped when the box is switched off meanwhile.
  DownloadContent downloader(const platform::CallContext& context, const std::string& externalId) const;
  // The internal node with that id, with its contents (nested); nothing when unknown.
  std::optional<ResourceNode> recorded(const ResourceNode& node) const;
  bool goneFromPlatform(const ResourceNode& item, const platform::CallContext& context) const;

  KeptState& kept_;
  const SyncState& state_;  // kept_.view()
  const BoxFolders& folders_;
  const RemoteResources& resources_;
  const RemoteTree& remoteTree_;

 private:
  // The items left to a pass, by box and id, with the status time of the change that left them.
  struct LeftItems {
    std::mutex mutex;
    std::map<std::pair<std::string, std::int64_t>, std::int64_t> changes;
  };
  std::shared_ptr<LeftItems> left_ = std::make_shared<LeftItems>();
};

}  // namespace tessary::sync
