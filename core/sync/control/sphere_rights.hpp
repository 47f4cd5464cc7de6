#pragma once
#include <string>
#include <vector>

#include "core/platform/call_context.hpp"
#include "core/sync/remote/remote_resources.hpp"
#include "core/sync/state/sync_state.hpp"

namespace tessary::sync {

// The user's roles in a box's sphere, kept in the box's state: the only answer of the platform
// cached between calls.
class SphereRights {
 public:
  SphereRights(SyncState& state, const RemoteResources& resources) : state_(state), resources_(resources) {}

  // Asks the platform and stores the answer's `default` in the box (when it has state);
  // gives the roles.
  std::vector<std::string> updateBoxRights(const std::string& externalId,
                                           const platform::CallContext& context) const;
  // The box's stored roles without any request; asks (as above) only when none are stored.
  std::vector<std::string> getCachedSphereRights(const std::string& externalId,
                                                 const platform::CallContext& context) const;

 private:
  SyncState& state_;
  const RemoteResources& resources_;
};

}  // namespace tessary::sync
