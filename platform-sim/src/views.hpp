#pragma once
// How the platform writes its records on the wire.
#include "state.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <unordered_map>

namespace tessary::sim {

using json = nlohmann::json;

std::string content_url(const std::string& public_url, Id cloudfile_id);
json version_json(const Version& version);
json sphere_of_resource_json(const Sphere* sphere, const std::string& external_id);
// Parts shared by every item of a listing, built once per listing.
struct ListingCache {
  std::unordered_map<std::string, json> spheres;
  std::unordered_map<std::string, json> owners;
};

// `parent` lets a listing compute its folder's flags once for all children.
json resource_json(const State& state, const Resource& resource, const std::string& public_url,
                   std::optional<ParentFlags> parent = std::nullopt, ListingCache* cache = nullptr);
json box_json(const State& state, const Sphere& sphere);
json sphere_admin_json(const State& state, const Sphere& sphere);
json profile_json(const Account& account);
json account_admin_json(const State& state, const Account& account, std::int64_t now);
// Admin view of an item: the record plus its path and content hash.
json item_json(const State& state, const Resource& resource);
// The same with path and folder flags already known (a walk of the whole tree).
json item_json(const State& state, const Resource& resource, const std::string& path,
               ParentFlags flags);
std::string mime_of(const std::string& ext);

}  // namespace tessary::sim
