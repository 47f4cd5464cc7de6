#pragma once
#include <nlohmann/json.hpp>
#include <string>

#include "core/sync/model/kept_json.hpp"
#include "core/sync/model/resource_node.hpp"

namespace tessary::sync {

// JSON form, with every member kept. Reading throws nlohmann::json::exception when a member
// the engine reads has the wrong type; `pool` shares equal kept values between the nodes of
// one read.
ResourceNode resourceNodeFromJson(const nlohmann::json& json, KeptJsonPool* pool = nullptr,
                                  bool withChildren = true);
nlohmann::json toJson(const ResourceNode& node, bool withChildren = true);
// Appends the compact JSON text of the node (same members as toJson) without building a
// JSON value: how the store file is written.
void appendJson(std::string& out, const ResourceNode& node, bool withChildren = true);

void to_json(nlohmann::json& json, const ResourceNode& node);
void from_json(const nlohmann::json& json, ResourceNode& node);

}  // namespace tessary::sync
