#pragma once
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/platform/call_context.hpp"
#include "core/sync/model/operation_maps.hpp"
#include "core/sync/reconcile/operation_resolution.hpp"
#include "core/sync/remote/remote_resources.hpp"
#include "core/sync/state/kept_state.hpp"

namespace tessary::sync {

// The user's roles in a box's sphere, kept in the box's state: the only answer of the platform
// cached between calls.
class SphereRights {
 public:
  SphereRights(KeptState& kept, const RemoteResources& resources) : kept_(kept), resources_(resources) {}

  // Asks the platform and stores the answer's `default` in the box (when it has state);
  // gives the roles.
  std::vector<std::string> updateBoxRights(const std::string& externalId,
                                           const platform::CallContext& context) const;
  // The box's stored roles without any request; asks (as above) only when none are stored.
  std::vector<std::string> getCachedSphereRights(const std::string& externalId,
                                                 const platform::CallContext& context) const;

 private:
  KeptState& kept_;
  const RemoteResources& resources_;
};

// Reads the user's roles (SphereRights::getCachedSphereRights in a pass); may throw.
using RolesReader = std::function<std::vector<std::string>()>;

// The rights a reconciliation of these local operations runs with, read before it: the roles
// are read only when an ownership check needs them (so a pass with nothing of another user's
// sends no request); a read that fails is logged and leaves them unknown.
BoxRights rightsForPass(const OperationMap& local, const ResourceTree& internal, const std::string& login,
                        const RolesReader& readRoles, const std::optional<platform::LogContext>& log);

}  // namespace tessary::sync
