/*
 * Manages spheres and organizations inside State: lists the boxes of a member, creates and changes
 * spheres, and keeps their members and roles. Reads made for a user pass through of_member, which
 * gives one refusal for both an unknown sphere and a non-member, while changes to a sphere go
 * through existing, which reports an unknown sphere as not found. Input is checked before the
 * state is touched, and failures leave as PlatformError. Changes that others must hear of are
 * appended as messages to the caller's Effects; nothing is sent from here.
 */
#include "spheres.hpp"

#include "params.hpp"
#include "platform_error.hpp"
#include "views.hpp"

#include <algorithm>
#include <cstdio>

namespace tessary::sim::spheres {

// The reference points into the state, so it is valid only while that sphere stays in the map.
// Callers may rely on sphere.member(login) being non-null afterwards.
const Sphere& of_member(const State& state, const std::string& external_id,
                        const std::string& login) {
  const Sphere* sphere = state.find_sphere(external_id);
  if (sphere == nullptr || sphere->member(login) == nullptr) {
    throw PlatformError(Refusal::Forbidden, "error-no-permission");
  }
  return *sphere;
}

// A login that is not a member has no role, so this answers false rather than throwing. The
// comparison is exact, including case.
bool has_role(const Sphere& sphere, const std::string& login, const std::string& role) {
  const Member* member = sphere.member(login);
  return member != nullptr &&
         std::find(member->roles.begin(), member->roles.end(), role) != member->roles.end();
}

// Plain text ("équipe-2.0" is one), except what a path segment or a push topic cannot hold.
bool valid_external_id(const std::string& external_id) {
  // The limit counts bytes, not characters: in UTF-8 an accented letter such as é takes two of the
  // 64.
  if (external_id.empty() || external_id.size() > 64) return false;
  // The unsigned type matters: the bytes of é are above 0x7f and would be negative in a signed
  // char, so the test against 0x20 would refuse them.
  return std::none_of(external_id.begin(), external_id.end(), [](unsigned char c) {
    return c < 0x20 || c == 0x7f || c == '/' || c == '+' || c == '#';
  });
}

// Pages count from 1. A page past the end is not an error: it gives an empty data list with the
// same totals.
json boxes_page(const State& state, const std::string& login, std::int64_t page) {
  if (page < 1) throw PlatformError(Refusal::BadRequest, "error-invalid-parameter", "page");
  std::vector<const Sphere*> boxes;
  for (const auto& [external_id, sphere] : state.spheres) {
    if (sphere.box_enabled && sphere.member(login) != nullptr) boxes.push_back(&sphere);
  }
  // The map is keyed by external_id, so sorting by the numeric id is what fixes the order of the
  // pages.
  std::sort(boxes.begin(), boxes.end(),
            [](const Sphere* a, const Sphere* b) { return a->id < b->id; });
  // At least 1, because per_page is a divisor below and a setting of 0 would divide by zero.
  const std::int64_t per_page = std::max(1, state.settings.per_page);
  const std::int64_t total = static_cast<std::int64_t>(boxes.size());
  json data = json::array();
  // With 45 boxes and 20 per page, page 3 runs from 40 up to min(45, 60) = 45 and gives five
  // boxes; page 4 would start at 60 and the loop does not run.
  for (std::int64_t i = (page - 1) * per_page; i < std::min(total, page * per_page); ++i) {
    data.push_back(box_json(state, *boxes[static_cast<std::size_t>(i)]));
  }
  // total_pages rounds up: 45 boxes at 20 per page give (45 + 19) / 20 = 3, and no boxes give 19 /
  // 20 = 0.
  return {{"data", data},
          {"pagination",
           {{"page", page},
            {"per_page", per_page},
            {"total", total},
            {"total_pages", (total + per_page - 1) / per_page}}}};
}

json rights(const State& state, const std::string& login, const std::string& external_id) {
  const Sphere& sphere = of_member(state, external_id, login);
  // The member pointer needs no null test, since of_member has already refused non-members.
  return {{"default", sphere.member(login)->roles}};
}

json options(const State& state, const std::string& login, const std::string& external_id) {
  const Sphere& sphere = of_member(state, external_id, login);
  return {{"external_id", sphere.external_id}, {"BOX", {{"enabled", sphere.box_enabled}}}};
}

Organization& create_organization(State& state, const json& body) {
  Organization organization;
  organization.name = params::required_text(body, "name");
  // A given id is used as it is; otherwise the counter supplies one.
  organization.id = params::integer(body, "id").value_or(state.next_organization_id);
  if (organization.id < 1) throw PlatformError(Refusal::BadRequest, "error-invalid-parameter", "id");
  if (state.organizations.count(organization.id) != 0) {
    throw PlatformError(Refusal::Conflict, "error-organization-already-exists", "id");
  }
  // Keeps the counter above a chosen id: with the counter at 7, id 50 moves it to 51, while id 3
  // leaves it at 7.
  state.next_organization_id = std::max(state.next_organization_id, organization.id + 1);
  return state.organizations[organization.id] = organization;
}

// Hands the list back unchanged, or throws at the first role not in the roles list of the header.
// An empty list passes.
static std::vector<std::string> checked_roles(const std::vector<std::string>& given) {
  for (const auto& role : given) {
    if (std::find(roles.begin(), roles.end(), role) == roles.end()) {
      throw PlatformError(Refusal::BadRequest, "error-invalid-parameter", "roles");
    }
  }
  return given;
}

// Builds the sphere in a local variable and writes to the state only in the last steps, so a
// refused body leaves both the map and the id counter as they were.
Sphere& create(State& state, const json& body) {
  Sphere sphere;
  sphere.external_id = params::required_text(body, "external_id");
  if (!valid_external_id(sphere.external_id)) {
    throw PlatformError(Refusal::BadRequest, "error-invalid-parameter", "external_id");
  }
  if (state.find_sphere(sphere.external_id) != nullptr) {
    throw PlatformError(Refusal::Conflict, "error-sphere-already-exists", "external_id");
  }
  sphere.name = params::required_text(body, "name");
  sphere.description = params::text(body, "description").value_or("");
  sphere.logo = params::text(body, "logo").value_or("");
  sphere.box_enabled = params::flag(body, "box_enabled").value_or(true);
  sphere.organization_id = params::integer(body, "organization_id").value_or(0);
  // 0 stands for no organization and is not looked up; another id must already exist.
  if (sphere.organization_id != 0 && state.organizations.count(sphere.organization_id) == 0) {
    throw PlatformError(Refusal::NotFound, "error-organization-not-found", "organization_id");
  }
  if (body.contains("color_theme") && body.at("color_theme").is_object()) {
    const auto& theme = body.at("color_theme");
    // Each colour that is not given keeps the default of the theme type, so a partial theme is
    // accepted.
    sphere.color_theme.hexa = params::text(theme, "hexa").value_or(sphere.color_theme.hexa);
    sphere.color_theme.hexa_links =
        params::text(theme, "hexa_links").value_or(sphere.color_theme.hexa_links);
    sphere.color_theme.hexa_text_button =
        params::text(theme, "hexa_textButton").value_or(sphere.color_theme.hexa_text_button);
  }
  if (body.contains("members")) {
    const auto& members = body.at("members");
    if (!members.is_array()) throw PlatformError(Refusal::BadRequest, "error-invalid-parameter", "members");
    for (const auto& m : members) {
      Member member;
      member.login = params::required_text(m, "login");
      if (state.find_account(member.login) == nullptr) {
        throw PlatformError(Refusal::NotFound, "error-user-not-found", "members");
      }
      // A member given without roles becomes a plain MEMBER.
      member.roles = checked_roles(params::texts(m, "roles").value_or(std::vector<std::string>{"MEMBER"}));
      sphere.members.push_back(member);
    }
  }
  sphere.id = params::integer(body, "id").value_or(state.next_sphere_id);
  state.next_sphere_id = std::max(state.next_sphere_id, sphere.id + 1);
  // The external_id was found free above, so emplace does add the sphere and the flag can be
  // ignored.
  auto [it, added] = state.spheres.emplace(sphere.external_id, std::move(sphere));
  (void)added;
  return it->second;
}

static Sphere& existing(State& state, const std::string& external_id) {
  Sphere* sphere = state.find_sphere(external_id);
  if (sphere == nullptr) throw PlatformError(Refusal::NotFound, "error-sphere-not-found");
  return *sphere;
}

// Only a real change is stored and announced: sending the present name or flag again adds no
// message. When both change, the name message comes first.
Sphere& update(State& state, const std::string& external_id, const json& body,
               const std::string& author, Effects& effects) {
  Sphere& sphere = existing(state, external_id);
  const auto name = params::text(body, "name");
  const auto enabled = params::flag(body, "box_enabled");
  // Tested before either field is written, so an empty name also keeps box_enabled from changing.
  if (name && name->empty()) throw PlatformError(Refusal::BadRequest, "error-invalid-parameter", "name");
  if (name && *name != sphere.name) {
    sphere.name = *name;
    effects.messages.push_back(standard_message(
        sphere.external_id, "sphere", {{"id", sphere.id}, {"author", author}, {"name", sphere.name}},
        "update_name"));
  }
  if (enabled && *enabled != sphere.box_enabled) {
    sphere.box_enabled = *enabled;
    effects.messages.push_back(
        standard_message(sphere.external_id, "onRefreshBox", {{"id", sphere.id}, {"author", author}}));
  }
  return sphere;
}

// Replaces the roles of an existing member rather than adding to them, and appends the login as a
// new member otherwise. Roles are checked before the loop, so a bad role changes nothing.
Sphere& set_member(State& state, const std::string& external_id, const std::string& login,
                   const std::vector<std::string>& member_roles) {
  Sphere& sphere = existing(state, external_id);
  if (state.find_account(login) == nullptr) throw PlatformError(Refusal::NotFound, "error-user-not-found");
  auto checked = checked_roles(member_roles);
  for (auto& member : sphere.members) {
    if (member.login == login) {
      member.roles = checked;
      return sphere;
    }
  }
  sphere.members.push_back({login, checked});
  return sphere;
}

Sphere& remove_member(State& state, const std::string& external_id, const std::string& login,
                      const std::string& author, Effects& effects) {
  Sphere& sphere = existing(state, external_id);
  auto it = std::find_if(sphere.members.begin(), sphere.members.end(),
                         [&](const Member& m) { return m.login == login; });
  if (it == sphere.members.end()) throw PlatformError(Refusal::NotFound, "error-member-not-found");
  sphere.members.erase(it);
  // The account may be gone while the membership still existed; the message then carries id 0 and
  // the login.
  const Account* account = state.find_account(login);
  effects.messages.push_back(standard_message(
      sphere.external_id, "removeMember",
      {{"id", account != nullptr ? account->id : 0}, {"author", author}, {"login", login}}));
  return sphere;
}

// Builds a body for each sphere and passes it to create, so the usual checks apply and the box is
// enabled by default.
json add_boxes(State& state, const std::string& login, const json& body) {
  if (state.find_account(login) == nullptr) throw PlatformError(Refusal::NotFound, "error-user-not-found");
  const std::int64_t count = params::integer(body, "count").value_or(1);
  if (count < 1 || count > 10000) throw PlatformError(Refusal::BadRequest, "error-invalid-parameter", "count");
  const std::string prefix = params::text(body, "prefix").value_or("bulk");
  const auto member_roles = params::texts(body, "roles").value_or(std::vector<std::string>{"MEMBER"});
  const auto organization = params::integer(body, "organization_id");
  json ids = json::array();
  std::int64_t n = 1;
  while (static_cast<std::int64_t>(ids.size()) < count) {
    char suffix[32];
    // Three digits are a minimum, not a limit: 1 gives _001 and 1000 gives _1000.
    std::snprintf(suffix, sizeof suffix, "_%03lld", static_cast<long long>(n++));
    const std::string external_id = prefix + suffix;
    // Names already in use are skipped without counting: if bulk_001 exists, a count of 2 creates
    // bulk_002 and bulk_003. n has already moved on, so the loop does not try the same name again.
    if (state.find_sphere(external_id) != nullptr) continue;
    json sphere = {{"external_id", external_id},
                   {"name", prefix + " box" + suffix},
                   {"members", json::array({{{"login", login}, {"roles", member_roles}}})}};
    if (organization) sphere["organization_id"] = *organization;
    create(state, sphere);
    ids.push_back(external_id);
  }
  return {{"external_ids", ids}};
}

}  // namespace tessary::sim::spheres
