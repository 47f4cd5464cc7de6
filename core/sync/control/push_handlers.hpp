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
  bool knowsFolder(const std::string& externalId, const std::optional<std::int64_t>& parentId) const;

  SyncEngine& engine_;
  PassRequest requestPass_;
};

}  // namespace tessary::sync
