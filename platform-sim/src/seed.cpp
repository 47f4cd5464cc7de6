/*
 * Builds a complete State from seed JSON, using the same create functions for accounts, spheres
 * and described items that take the parsed descriptions. Settings and clients are read first, then
 * organizations, users and spheres, each sphere followed by its box items. Refusals from these
 * steps are turned into a runtime_error with the prefix "seed:".
 */
#include "seed.hpp"

#include "accounts.hpp"
#include "described_items.hpp"
#include "params.hpp"
#include "platform_error.hpp"
#include "spheres.hpp"

#include <stdexcept>

namespace tessary::sim {

using json = nlohmann::json;

namespace {

// Creates the items in list order and calls itself for "children", with the new item's id as their
// parent. The parent must exist first, since its id is only known after create.
void add_items(State& state, const ContentStore& store, const Sphere& sphere, Id parent,
               const json& items, std::int64_t now) {
  if (!items.is_array()) throw std::runtime_error("seed: box items must be a list");
  for (const auto& item : items) {
    const std::string name = params::required_text(item, "name");
    std::string owner = params::text(item, "owner").value_or("");
    if (owner.empty()) {
      if (sphere.members.empty()) throw std::runtime_error("seed: sphere without members holds items");
      // An item without an owner goes to the sphere's first member, so the order of members in the
      // seed matters.
      owner = sphere.members.front().login;
    }
    // Messages collected while seeding are thrown away, so loading a seed publishes nothing for
    // its items.
    Effects ignored;
    const box::Actor actor{owner, false, true};
    Resource& created = described::create(state, store, actor, sphere.external_id, parent, name, item,
                                          now, ignored);
    if (item.contains("children")) {
      add_items(state, store, sphere, created.id, item.at("children"), now);
    }
  }
}

}  // namespace

State state_from_seed(const json& seed, const ContentStore& store, std::int64_t now) {
  store.clear();
  State state;
  try {
    if (seed.contains("settings")) {
      const json& settings = seed.at("settings");
      // These defaults fill gaps inside a given "settings" object; without that object, State
      // keeps its own initial values.
      state.settings.per_page = static_cast<int>(params::integer(settings, "per_page").value_or(20));
      state.settings.token_lifetime = params::integer(settings, "token_lifetime").value_or(86400);
      state.settings.mfa_token_lifetime = params::integer(settings, "mfa_token_lifetime").value_or(300);
      state.settings.rotate_token_on_renew = params::flag(settings, "rotate_token_on_renew").value_or(false);
    }
    for (const auto& client : seed.value("clients", json::array())) {
      state.clients.push_back({params::required_text(client, "client_id"),
                               params::required_text(client, "client_token")});
    }
    for (const auto& organization : seed.value("organizations", json::array())) {
      spheres::create_organization(state, organization);
    }
    for (const auto& user : seed.value("users", json::array())) accounts::create(state, user);
    for (const auto& description : seed.value("spheres", json::array())) {
      json without_box = description;
      // The box is taken out and handled by add_items, which needs the finished sphere for its
      // external id and members. Parent 0 marks the top level.
      without_box.erase("box");
      const Sphere& sphere = spheres::create(state, without_box);
      if (description.contains("box")) add_items(state, store, sphere, 0, description.at("box"), now);
    }
  } catch (const PlatformError& e) {
    // Names the member at fault: an item without a name gives "seed: error-missing-parameter
    // (name)".
    std::string detail = e.what();
    if (!e.parameter().empty()) detail += " (" + e.parameter() + ")";
    throw std::runtime_error("seed: " + detail);
  }
  return state;
}

}  // namespace tessary::sim
