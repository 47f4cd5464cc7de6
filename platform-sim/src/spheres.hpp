#pragma once
// Spheres, their members and roles, the boxes list, rights and options.
#include "push_message.hpp"
#include "state.hpp"

#include <nlohmann/json.hpp>

#include <string>

namespace tessary::sim::spheres {

using json = nlohmann::json;

inline const std::vector<std::string> roles = {"ADMIN", "MEMBER", "STAFFER", "PUBLISHER"};

// The sphere when `login` is one of its members; error-no-permission otherwise (unknown
// spheres too, so existence is not revealed).
const Sphere& of_member(const State& state, const std::string& external_id,
                        const std::string& login);
bool has_role(const Sphere& sphere, const std::string& login, const std::string& role);
bool valid_external_id(const std::string& external_id);

json boxes_page(const State& state, const std::string& login, std::int64_t page);
json rights(const State& state, const std::string& login, const std::string& external_id);
json options(const State& state, const std::string& login, const std::string& external_id);

Organization& create_organization(State& state, const json& body);
Sphere& create(State& state, const json& body);
// name and/or box_enabled; publishes sphere/update_name and onRefreshBox.
Sphere& update(State& state, const std::string& external_id, const json& body,
               const std::string& author, Effects& effects);
Sphere& set_member(State& state, const std::string& external_id, const std::string& login,
                   const std::vector<std::string>& member_roles);
Sphere& remove_member(State& state, const std::string& external_id, const std::string& login,
                      const std::string& author, Effects& effects);
// `count` new spheres with boxes where `login` is a member (pagination tests).
json add_boxes(State& state, const std::string& login, const json& body);

}  // namespace tessary::sim::spheres
