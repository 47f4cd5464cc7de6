#pragma once
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/platform/call_context.hpp"
#include "core/sync/model/resource_node.hpp"
#include "core/sync/state/box_state.hpp"

namespace tessary::sync {

class SyncEngine;

// Applies one change the platform announced to the box folder and the internal tree, without a
// full pass. Each handler takes the box's lane like a pass, so it never overlaps one. Where a
// single step cannot be applied safely (an unknown folder, a local copy the user changed, a
// file-system failure), the box is handed to a full pass instead.
class PushHandlers {
 public:
  // Starts a full pass of the box later, once the handler released its lane.
  using PassRequest = std::function<void(const std::string& externalId, const platform::CallContext& context)>;

  PushHandlers(SyncEngine& engine, PassRequest requestPass);

  void processAdd(const nlohmann::json& data, const platform::CallContext& context);
  void processUpdate(const nlohmann::json& data, const platform::CallContext& context);
  void processRefresh(const nlohmann::json& data, const platform::CallContext& context);
  void processRemoveMember(const nlohmann::json& data, const platform::CallContext& context);

  // IN_PROGRESS and ERROR at once; SYNCED only when no other handler is at work on the box and
  // it is not in ERROR.
  void setPushStatus(const std::string& externalId, SyncStatus status, const platform::CallContext& context);

 private:
  // Undoes local changes of an item that has just been unlocked; called with the lane held.
  void postProcessUpdate(const ResourceNode& updated, const std::optional<ResourceNode>& previous,
                         const std::string& externalId, const platform::CallContext& context);
  std::optional<ResourceNode> recorded(const std::string& externalId, std::int64_t id) const;
  // The item as recorded with its recorded contents (nested), in its box.
  std::optional<ResourceNode> recordedWithContents(const std::string& externalId, std::int64_t id) const;
  bool knowsFolder(const std::string& externalId, const std::optional<std::int64_t>& parentId) const;
  // Whether anything (an item of the user's) is at that place of the box folder.
  bool occupied(const std::string& externalId, const std::string& relativePath) const;
  // The announced item, when it is syncable and of the message's box (another sphere's item is
  // refused, logged).
  std::optional<ResourceNode> fetch(const nlohmann::json& data, const std::string& externalId, const char* label,
                                    const platform::CallContext& context) const;
  // With the lane held: false when the box is off, or when paused (the box is then marked for
  // the resume's pass).
  bool mayWork(const std::string& externalId, const platform::CallContext& context) const;
  // The item is not changed here: a pass of the box decides, as for any pair of changes.
  void leaveToPass(const std::string& externalId, const std::string& why, const char* label,
                   const platform::CallContext& context);
  // A task met a local change and marked the box for another pass.
  bool markedForAnotherPass(const std::string& externalId) const;
  // Removes the local copy of an item the platform removed or hid, as recorded; gives false when
  // something was left to a pass (a file the user changed or moved away, kept unsent items).
  bool removeRecorded(const ResourceNode& before, const std::string& externalId, const char* label,
                      const platform::CallContext& context);

  SyncEngine& engine_;
  PassRequest requestPass_;
};

}  // namespace tessary::sync
