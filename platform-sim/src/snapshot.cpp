/*
 * Turns the state into one JSON document and builds a state back from it. snapshot_of walks the
 * containers of State and writes their entries as lists of objects; state_from_snapshot checks the
 * format number, reads the same keys and fills the maps again under keys taken from the entries
 * themselves. The index of child resources is not saved but rebuilt as the last step of loading.
 * The two functions are a pair: a field written under one key must be read under that same key, or
 * the load throws or silently loses it.
 */
#include "snapshot.hpp"

namespace tessary::sim {

using json = nlohmann::json;

namespace {

// Compared for equality on load, so raising it makes snapshots saved under the former number
// unreadable. It must not be 0, the value the reader assumes when the key is missing.
constexpr int format_version = 1;

// version_from_json reads exactly these seven keys, so the two functions have to change together.
json version_to_json(const Version& v) {
  return {{"id", v.id}, {"major", v.major}, {"minor", v.minor}, {"cloudfile_id", v.cloudfile_id},
          {"size", v.size}, {"created_at", v.created_at}, {"author", v.author}};
}

// at() throws on a missing key and get() on a value of the wrong kind, so a damaged version stops
// the load instead of leaving default values behind.
Version version_from_json(const json& j) {
  Version v;
  v.id = j.at("id").get<Id>();
  v.major = j.at("major").get<int>();
  v.minor = j.at("minor").get<int>();
  v.cloudfile_id = j.at("cloudfile_id").get<Id>();
  v.size = j.at("size").get<std::int64_t>();
  v.created_at = j.at("created_at").get<std::int64_t>();
  v.author = j.at("author").get<std::string>();
  return v;
}

}  // namespace

// Takes no lock, so the caller must keep the state from changing during the call. The result holds
// copies and does not depend on the state afterwards.
json snapshot_of(const State& state) {
  json accounts = json::array();
  for (const auto& [login, a] : state.accounts) {
    // The map key is not written apart: the loader takes it from the login field, so the two have
    // to agree.
    accounts.push_back({{"id", a.id}, {"login", a.login}, {"email", a.email},
                        {"first_name", a.first_name}, {"last_name", a.last_name},
                        {"avatar", a.avatar}, {"bio", a.bio}, {"password_salt", a.password_salt},
                        {"password_hash", a.password_hash}, {"password_expired", a.password_expired},
                        {"mfa", a.mfa}, {"TOTP_verif", a.totp_verif}, {"OTPtel_verif", a.otptel_verif},
                        {"totp_code", a.totp_code}, {"otp_code", a.otp_code}, {"notices", a.notices}});
  }
  json organizations = json::array();
  for (const auto& [id, o] : state.organizations) organizations.push_back({{"id", o.id}, {"name", o.name}});
  json spheres = json::array();
  for (const auto& [external_id, s] : state.spheres) {
    // Members are written in their order in the sphere, and the loader appends them in that same
    // order.
    json members = json::array();
    for (const auto& m : s.members) members.push_back({{"login", m.login}, {"roles", m.roles}});
    // The key hexa_textButton is spelled differently from the field hexa_text_button; the loader
    // looks up this exact spelling.
    spheres.push_back({{"id", s.id}, {"external_id", s.external_id}, {"name", s.name},
                       {"description", s.description}, {"logo", s.logo},
                       {"color_theme", {{"hexa", s.color_theme.hexa},
                                        {"hexa_links", s.color_theme.hexa_links},
                                        {"hexa_textButton", s.color_theme.hexa_text_button}}},
                       {"organization_id", s.organization_id}, {"box_enabled", s.box_enabled},
                       {"members", members}});
  }
  json resources = json::array();
  // The tree is saved flat: each item only names its parent_id, and the lists of children follow
  // from that on load.
  for (const auto& [id, r] : state.resources) {
    json item = {{"id", r.id}, {"sphere", r.sphere}, {"parent_id", r.parent_id}, {"name", r.name},
                 {"ext", r.ext}, {"type", r.type}, {"cloudfile_id", r.cloudfile_id}, {"size", r.size},
                 {"link_url", r.link_url}, {"is_deleted", r.is_deleted}, {"is_locked", r.is_locked},
                 {"is_restricted", r.is_restricted}, {"allowed", r.allowed}, {"owner", r.owner},
                 {"created_at", r.created_at}, {"updated_at", r.updated_at}};
    // The key is left out when there is no version, and its absence is what tells the loader to
    // leave the field unset.
    if (r.version) item["version"] = version_to_json(*r.version);
    resources.push_back(std::move(item));
  }
  json cloudfiles = json::array();
  for (const auto& [id, c] : state.cloudfiles) {
    cloudfiles.push_back({{"id", c.id}, {"sphere", c.sphere}, {"name", c.name}, {"owner", c.owner},
                          {"sha256", c.sha256}, {"size", c.size}, {"created_at", c.created_at}});
  }
  json tokens = json::array();
  // The hash is the map key and not part of the token record, so it is written as a field of its
  // own. There is no clock here, so entries past their expires_at are saved like the others.
  for (const auto& [hash, t] : state.access_tokens) {
    tokens.push_back({{"hash", hash}, {"login", t.login}, {"expires_at", t.expires_at}});
  }
  json second = json::array();
  for (const auto& [hash, t] : state.second_factors) {
    second.push_back({{"hash", hash}, {"login", t.login}, {"expires_at", t.expires_at}});
  }
  json clients = json::array();
  for (const auto& c : state.clients) {
    clients.push_back({{"client_id", c.client_id}, {"client_token", c.client_token}});
  }
  // The next-id counters are saved rather than worked out from the highest id present, so
  // numbering goes on from the same point even when the newest entries are gone.
  return {{"format", format_version},
          {"settings", {{"per_page", state.settings.per_page},
                        {"token_lifetime", state.settings.token_lifetime},
                        {"mfa_token_lifetime", state.settings.mfa_token_lifetime},
                        {"rotate_token_on_renew", state.settings.rotate_token_on_renew}}},
          {"clients", clients},
          {"counters", {{"account", state.next_account_id},
                        {"organization", state.next_organization_id},
                        {"sphere", state.next_sphere_id},
                        {"resource", state.next_resource_id},
                        {"cloudfile", state.next_cloudfile_id},
                        {"version", state.next_version_id}}},
          {"accounts", accounts},
          {"organizations", organizations},
          {"spheres", spheres},
          {"resources", resources},
          {"cloudfiles", cloudfiles},
          {"access_tokens", tokens},
          {"second_factors", second}};
}

// Fills a local State and returns it only at the end. A missing key or a wrong type throws on the
// way, so the caller gets a complete state or an exception, not a half-filled one.
State state_from_snapshot(const json& snapshot) {
  // A document without a format reads as 0 and is refused like one with another number, before
  // other keys are looked at.
  if (snapshot.value("format", 0) != format_version) {
    throw std::runtime_error("unknown snapshot format");
  }
  State state;
  const json& settings = snapshot.at("settings");
  state.settings.per_page = settings.at("per_page").get<int>();
  state.settings.token_lifetime = settings.at("token_lifetime").get<std::int64_t>();
  state.settings.mfa_token_lifetime = settings.at("mfa_token_lifetime").get<std::int64_t>();
  state.settings.rotate_token_on_renew = settings.at("rotate_token_on_renew").get<bool>();
  for (const auto& c : snapshot.at("clients")) {
    state.clients.push_back({c.at("client_id").get<std::string>(), c.at("client_token").get<std::string>()});
  }
  const json& counters = snapshot.at("counters");
  // Taken as saved, without comparing them to the ids loaded below.
  state.next_account_id = counters.at("account").get<Id>();
  state.next_organization_id = counters.at("organization").get<Id>();
  state.next_sphere_id = counters.at("sphere").get<Id>();
  state.next_resource_id = counters.at("resource").get<Id>();
  state.next_cloudfile_id = counters.at("cloudfile").get<Id>();
  state.next_version_id = counters.at("version").get<Id>();
  for (const auto& j : snapshot.at("accounts")) {
    Account a;
    a.id = j.at("id").get<Id>();
    a.login = j.at("login").get<std::string>();
    a.email = j.at("email").get<std::string>();
    a.first_name = j.at("first_name").get<std::string>();
    a.last_name = j.at("last_name").get<std::string>();
    a.avatar = j.at("avatar").get<std::string>();
    a.bio = j.at("bio").get<std::string>();
    a.password_salt = j.at("password_salt").get<std::string>();
    a.password_hash = j.at("password_hash").get<std::string>();
    a.password_expired = j.at("password_expired").get<bool>();
    a.mfa = j.at("mfa").get<std::vector<std::string>>();
    a.totp_verif = j.at("TOTP_verif").get<bool>();
    a.otptel_verif = j.at("OTPtel_verif").get<bool>();
    a.totp_code = j.at("totp_code").get<std::string>();
    a.otp_code = j.at("otp_code").get<std::string>();
    a.notices = j.at("notices").get<std::vector<int>>();
    // emplace keeps the first entry for a login; a second one with the same login would be dropped
    // without an error.
    state.accounts.emplace(a.login, a);
  }
  for (const auto& j : snapshot.at("organizations")) {
    Organization o{j.at("id").get<Id>(), j.at("name").get<std::string>()};
    state.organizations.emplace(o.id, o);
  }
  for (const auto& j : snapshot.at("spheres")) {
    Sphere s;
    s.id = j.at("id").get<Id>();
    s.external_id = j.at("external_id").get<std::string>();
    s.name = j.at("name").get<std::string>();
    s.description = j.at("description").get<std::string>();
    s.logo = j.at("logo").get<std::string>();
    const json& theme = j.at("color_theme");
    // The three values are matched by position, so their order must follow the order of the fields
    // in the theme type.
    s.color_theme = {theme.at("hexa").get<std::string>(), theme.at("hexa_links").get<std::string>(),
                     theme.at("hexa_textButton").get<std::string>()};
    s.organization_id = j.at("organization_id").get<Id>();
    s.box_enabled = j.at("box_enabled").get<bool>();
    for (const auto& m : j.at("members")) {
      s.members.push_back({m.at("login").get<std::string>(), m.at("roles").get<std::vector<std::string>>()});
    }
    // Spheres are keyed by external_id, not by the numeric id, and resources refer to them by a
    // string too.
    state.spheres.emplace(s.external_id, s);
  }
  for (const auto& j : snapshot.at("resources")) {
    Resource r;
    r.id = j.at("id").get<Id>();
    r.sphere = j.at("sphere").get<std::string>();
    // The parent is not looked up here, so a child may stand before its folder in the list.
    r.parent_id = j.at("parent_id").get<Id>();
    r.name = j.at("name").get<std::string>();
    r.ext = j.at("ext").get<std::string>();
    r.type = j.at("type").get<int>();
    r.cloudfile_id = j.at("cloudfile_id").get<Id>();
    r.size = j.at("size").get<std::int64_t>();
    r.link_url = j.at("link_url").get<std::string>();
    r.is_deleted = j.at("is_deleted").get<bool>();
    r.is_locked = j.at("is_locked").get<bool>();
    r.is_restricted = j.at("is_restricted").get<bool>();
    r.allowed = j.at("allowed").get<std::vector<std::string>>();
    r.owner = j.at("owner").get<std::string>();
    r.created_at = j.at("created_at").get<std::int64_t>();
    r.updated_at = j.at("updated_at").get<std::int64_t>();
    // Without this test at() would throw for each resource that was saved without a version.
    if (j.contains("version")) r.version = version_from_json(j.at("version"));
    state.resources.emplace(r.id, std::move(r));
  }
  for (const auto& j : snapshot.at("cloudfiles")) {
    Cloudfile c;
    c.id = j.at("id").get<Id>();
    c.sphere = j.at("sphere").get<std::string>();
    c.name = j.at("name").get<std::string>();
    c.owner = j.at("owner").get<std::string>();
    c.sha256 = j.at("sha256").get<std::string>();
    c.size = j.at("size").get<std::int64_t>();
    c.created_at = j.at("created_at").get<std::int64_t>();
    state.cloudfiles.emplace(c.id, c);
  }
  for (const auto& j : snapshot.at("access_tokens")) {
    // Assignment means the last entry for a hash wins. expires_at is restored unchanged, so
    // reloading a snapshot does not lengthen the life of a token.
    state.access_tokens[j.at("hash").get<std::string>()] = {j.at("login").get<std::string>(),
                                                            j.at("expires_at").get<std::int64_t>()};
  }
  for (const auto& j : snapshot.at("second_factors")) {
    state.second_factors[j.at("hash").get<std::string>()] = {j.at("login").get<std::string>(),
                                                             j.at("expires_at").get<std::int64_t>()};
  }
  // Must come after the resources are loaded, because it derives the children sets from them.
  // Without it children() would answer an empty set for each folder, although find_resource would
  // still find the items.
  state.reindex();
  return state;
}

}  // namespace tessary::sim
