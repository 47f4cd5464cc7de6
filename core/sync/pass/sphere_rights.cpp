/*
 * Obtains the user's roles in a box and decides when a pass has to read them. A call for cached
 * roles looks in the box's kept state first and falls through to a platform request, whose parsed
 * answer is cached before it is returned. A pass goes through a reader callback instead, so a
 * failed read becomes unknown roles rather than a failed pass.
 */
#include "core/sync/pass/sphere_rights.hpp"

#include <optional>

#include "core/platform/logger.hpp"
#include "core/sync/model/engine_error.hpp"

namespace tessary::sync {

namespace {

// Roles decide what the user may change: an answer we cannot read fails rather than being
// cached as "no roles".
std::vector<std::string> rolesOf(const nlohmann::json& answer, const std::string& externalId) {
  const auto bad = [&] { fail("Invalid rights answer", {{"externalId", externalId}}); };
  if (!answer.is_object()) bad();
  const auto roles = answer.find("default");
  if (roles == answer.end() || !roles->is_array()) bad();
  std::vector<std::string> names;
  for (const auto& role : *roles) {
    if (!role.is_string()) bad();
    names.push_back(role.get<std::string>());
  }
  return names;
}

}  // namespace

std::vector<std::string> SphereRights::updateBoxRights(const std::string& externalId,
                                                       const platform::CallContext& context) const {
  // Parsing comes before caching, so an unreadable answer throws and leaves the stored roles as
  // they were.
  std::vector<std::string> roles = rolesOf(resources_.getSpheresRights(externalId, context), externalId);
  kept_.cacheRoles(externalId, roles);
  return roles;
}

std::vector<std::string> SphereRights::getCachedSphereRights(const std::string& externalId,
                                                             const platform::CallContext& context) const {
  std::optional<std::vector<std::string>> cached;
  // A stored empty list still fills the optional and is returned without a request.
  kept_.view().readBox(externalId, [&](const BoxState& box) { cached = box.sphereRights; });
  if (cached) return *cached;
  return updateBoxRights(externalId, context);
}

BoxRights rightsForPass(const OperationMap& local, const ResourceTree& internal, const std::string& login,
                        const RolesReader& readRoles, const std::optional<platform::LogContext>& log) {
  // Unread roles stay empty: no operation's check depends on them.
  BoxRights rights{login, std::vector<std::string>{}};
  if (!readRoles || !rolesNeeded(local, internal, login)) return rights;
  try {
    rights.roles = readRoles();
  } catch (const std::exception& failure) {
    // Unknown differs from empty: resolveLocalOperations then leaves operations refused for
    // ownership to a later pass instead of forbidding them.
    rights.roles.reset();
    platform::Logger(platform::LogKind::warn, "resolveLocalOperations", log)(failure);
  }
  return rights;
}

}  // namespace tessary::sync
