/*
 * Turns the platform's in-memory records into JSON values, reading the State without changing it.
 * Small builders for themes, versions and owners are nested inside the larger ones, and the admin
 * forms take the ordinary form and add keys to it. An item has two forms: resource_json carries
 * links built on the public URL and can reuse parts across a listing, while item_json carries the
 * path and the content hash. A sphere, owner, organization or cloudfile that can't be found shows
 * up as empty strings or null, not as an error.
 */
#include "views.hpp"

#include <algorithm>
#include <cctype>
#include <map>

namespace tessary::sim {

// The slash is added here, so the base must come without one at its end; cloudfile 5001 gives the
// base followed by /files/5001.
std::string content_url(const std::string& public_url, Id cloudfile_id) {
  return public_url + "/files/" + std::to_string(cloudfile_id);
}

json version_json(const Version& version) {
  return {{"id", version.id},
          {"major", version.major},
          {"minor", version.minor},
          {"cloudfile_id", version.cloudfile_id},
          {"size", version.size},
          {"created_at", version.created_at},
          {"author", version.author}};
}

// The keys are the wire spelling, so hexa_textButton keeps its mixed case although the field is
// hexa_text_button.
static json color_theme_json(const ColorTheme& theme) {
  return {{"hexa", theme.hexa},
          {"hexa_links", theme.hexa_links},
          {"hexa_textButton", theme.hexa_text_button}};
}

// `external_id` is used just when `sphere` is null: the answer then has the same keys as for a
// known sphere, with the id the resource names and a default theme, so a reader needs no special
// case.
json sphere_of_resource_json(const Sphere* sphere, const std::string& external_id) {
  if (sphere == nullptr) {
    return {{"external_id", external_id},
            {"logo", ""},
            {"color_theme", color_theme_json(ColorTheme{})},
            {"description", ""},
            {"name", ""}};
  }
  return {{"external_id", sphere->external_id},
          {"logo", sphere->logo},
          {"color_theme", color_theme_json(sphere->color_theme)},
          {"description", sphere->description},
          {"name", sphere->name}};
}

// An unknown login is echoed back with empty details, so the owner object has the same three keys
// either way.
static json owner_json(const State& state, const std::string& login) {
  const Account* account = state.find_account(login);
  if (account == nullptr) return {{"login", login}, {"avatar", ""}, {"fullName", ""}};
  return {{"login", account->login},
          {"avatar", account->avatar},
          {"fullName", account->first_name + " " + account->last_name}};
}

// When given, `parent` must hold the flags that apply to this resource, as it is used unchecked.
// Cached entries are not refreshed once filled, so a cache should not be kept across changes to
// spheres or accounts.
json resource_json(const State& state, const Resource& resource, const std::string& public_url,
                   std::optional<ParentFlags> parent, ListingCache* cache) {
  auto sphere_json = [&]() -> json {
    if (cache == nullptr) return sphere_of_resource_json(state.find_sphere(resource.sphere), resource.sphere);
    // try_emplace puts in a null value when the key is new and reports that in `added`, so the
    // sphere is looked up and built once per cache. The placeholder for an unknown sphere is kept
    // the same way.
    auto [it, added] = cache->spheres.try_emplace(resource.sphere);
    if (added) it->second = sphere_of_resource_json(state.find_sphere(resource.sphere), resource.sphere);
    return it->second;
  };
  auto owner = [&]() -> json {
    if (cache == nullptr) return owner_json(state, resource.owner);
    auto [it, added] = cache->owners.try_emplace(resource.owner);
    if (added) it->second = owner_json(state, resource.owner);
    return it->second;
  };
  const ParentFlags flags = parent ? *parent : state.parent_flags(resource);
  json url = nullptr;
  json cloudfile = nullptr;
  // Stored content wins over a link. A resource of a content type with cloudfile_id 0 falls
  // through to its link, and with neither, both `url` and `cloudfile_id` go out as null.
  if (holds_content(resource.type) && resource.cloudfile_id != 0) {
    url = content_url(public_url, resource.cloudfile_id);
    cloudfile = resource.cloudfile_id;
  } else if (!resource.link_url.empty()) {
    url = resource.link_url;
  }
  // Parent 0 stands for the top of the box and is written as null. Both arms of each conditional
  // are wrapped in json() because nullptr and a number or string share no common type. Only BoxDir
  // gets a null mime; other types without a known extension get the fallback of mime_of.
  json out = {
      {"id", resource.id},
      {"name", resource.name},
      {"ext", resource.ext},
      {"parent_id", resource.parent_id == 0 ? json(nullptr) : json(resource.parent_id)},
      {"type", resource.type},
      {"size", resource.size},
      {"cloudfile_id", cloudfile},
      {"url", url},
      {"mime", resource.type == static_cast<int>(ResourceType::BoxDir) ? json(nullptr)
                                                                       : json(mime_of(resource.ext))},
      {"is_deleted", resource.is_deleted},
      {"is_locked", resource.is_locked},
      {"hasLockedParents", flags.locked},
      {"hasDeletedParents", flags.deleted},
      {"isRestricted", resource.is_restricted},
      {"owner", owner()},
      {"sphere", sphere_json()},
      {"created_at", resource.created_at},
      {"updated_at", resource.updated_at},
      {"is_bookmarked", false},
      {"is_busy", false},
  };
  // Without a version the key is left out altogether, whereas item_json writes it as null.
  if (resource.version) out["version"] = version_json(*resource.version);
  return out;
}

json box_json(const State& state, const Sphere& sphere) {
  json organization = nullptr;
  // Stays null both for organization id 0 and for an id that is not in the map.
  if (sphere.organization_id != 0) {
    auto it = state.organizations.find(sphere.organization_id);
    if (it != state.organizations.end()) {
      organization = {{"id", it->second.id}, {"name", it->second.name}};
    }
  }
  return {{"id", sphere.id},
          {"external_id", sphere.external_id},
          {"name", sphere.name},
          {"description", sphere.description},
          {"logo", sphere.logo},
          {"color_theme", color_theme_json(sphere.color_theme)},
          {"organization", organization},
          {"box", {{"enabled", sphere.box_enabled}}}};
}

json sphere_admin_json(const State& state, const Sphere& sphere) {
  json out = box_json(state, sphere);
  // This is the stored id, so it can be set even where `organization` is null because the lookup
  // failed.
  out["organization_id"] = sphere.organization_id == 0 ? json(nullptr) : json(sphere.organization_id);
  out["box_enabled"] = sphere.box_enabled;
  // Starting from an explicit array makes a sphere without members give [] and not null.
  json members = json::array();
  for (const auto& member : sphere.members) {
    members.push_back({{"login", member.login}, {"roles", member.roles}});
  }
  out["members"] = members;
  return out;
}

// An empty avatar becomes null here, while owner_json sends the empty string. The account's single
// address also appears as a one-entry `emails` list, marked as main.
json profile_json(const Account& account) {
  return {{"id", account.id},
          {"login", account.login},
          {"fname", account.first_name},
          {"sname", account.last_name},
          {"complete_name", account.first_name + " " + account.last_name},
          {"avatar", account.avatar.empty() ? json(nullptr) : json(account.avatar)},
          {"bio", account.bio},
          {"email", account.email},
          {"emails", json::array({{{"email", account.email}, {"main", true}}})},
          {"MFA_activated", account.mfa},
          {"notices", account.notices}};
}

// Keeps the profile keys and adds the names again under first_name and last_name. The token count
// walks the whole token map, so its cost grows with the tokens of all accounts.
json account_admin_json(const State& state, const Account& account, std::int64_t now) {
  json out = profile_json(account);
  out["first_name"] = account.first_name;
  out["last_name"] = account.last_name;
  out["TOTP_verif"] = account.totp_verif;
  out["OTPtel_verif"] = account.otptel_verif;
  out["password_expired"] = account.password_expired;
  int live = 0;
  for (const auto& [hash, token] : state.access_tokens) {
    // A token counts as live while its expiry is strictly later than `now`: one with expires_at
    // 100 is no longer counted at now = 100.
    if (token.login == account.login && token.expires_at > now) ++live;
  }
  out["live_tokens"] = live;
  return out;
}

// Suits a single item, as the path and the flags are asked from the state anew on each call.
json item_json(const State& state, const Resource& resource) {
  return item_json(state, resource, state.path_of(resource), state.parent_flags(resource));
}

json item_json(const State& state, const Resource& resource, const std::string& path,
               ParentFlags flags) {
  std::string sha;
  std::string content_name;
  // If the cloudfile is not found, both strings stay empty and are sent as "". Null is kept for
  // types that hold no content, so the two cases can be told apart.
  if (holds_content(resource.type)) {
    auto it = state.cloudfiles.find(resource.cloudfile_id);
    if (it != state.cloudfiles.end()) {
      sha = it->second.sha256;
      content_name = it->second.name;
    }
  }
  // Unlike resource_json, parent_id is written as the plain number, 0 at the top, and `url` is
  // just the stored link, with no content URL for files.
  json out = {{"id", resource.id},
              {"path", path},
              {"name", resource.name},
              {"ext", resource.ext},
              {"parent_id", resource.parent_id},
              {"type", resource.type},
              {"size", resource.size},
              {"sha256", holds_content(resource.type) ? json(sha) : json(nullptr)},
              {"content_name", holds_content(resource.type) ? json(content_name) : json(nullptr)},
              {"cloudfile_id", resource.cloudfile_id == 0 ? json(nullptr) : json(resource.cloudfile_id)},
              {"is_deleted", resource.is_deleted},
              {"hasDeletedParents", flags.deleted},
              {"is_locked", resource.is_locked},
              {"hasLockedParents", flags.locked},
              {"isRestricted", resource.is_restricted},
              {"allowed", resource.allowed},
              {"owner", resource.owner},
              {"sphere", resource.sphere},
              {"version", resource.version ? version_json(*resource.version) : json(nullptr)},
              {"url", resource.link_url.empty() ? json(nullptr) : json(resource.link_url)}};
  return out;
}

// Expects the extension without its dot, in any letter case: "PDF" gives application/pdf, while
// ".pdf" and an empty extension give application/octet-stream. The table is built on the first
// call and then shared.
std::string mime_of(const std::string& ext) {
  static const std::map<std::string, std::string> known = {
      {"txt", "text/plain"},       {"csv", "text/csv"},
      {"htm", "text/html"},        {"html", "text/html"},
      {"json", "application/json"}, {"xml", "application/xml"},
      {"pdf", "application/pdf"},  {"zip", "application/zip"},
      {"png", "image/png"},        {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},      {"gif", "image/gif"},
      {"svg", "image/svg+xml"},    {"mp3", "audio/mpeg"},
      {"mp4", "video/mp4"},        {"odt", "application/vnd.oasis.opendocument.text"},
      {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
      {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
      {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
  };
  std::string lower = ext;
  // The lambda takes unsigned char because std::tolower is undefined for negative values, which a
  // plain char holding a non-ASCII byte can have.
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  auto it = known.find(lower);
  return it == known.end() ? "application/octet-stream" : it->second;
}

}  // namespace tessary::sim
