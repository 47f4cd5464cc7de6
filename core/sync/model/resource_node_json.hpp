#pragma once
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "core/sync/model/json_reader.hpp"
#include "core/sync/model/kept_json.hpp"
#include "core/sync/model/resource_node.hpp"

namespace tessary::sync {

// JSON form, with every member kept. Reading throws nlohmann::json::exception when a member
// the engine reads has the wrong type; `pool` shares equal kept values between the nodes of
// one read.
ResourceNode resourceNodeFromJson(const nlohmann::json& json, KeptJsonPool* pool = nullptr,
                                  bool withChildren = true);
// The same, one member at a time from the file, for a reader that never holds the whole record:
// the value of member `key` read from `in` into `node` by the rules above ("children" is left
// to the caller), the text of members the engine does not type gathered in `extra` (empty
// until the first), which finishResource then keeps (and empties).
void readResourceMember(ResourceNode& node, std::string_view key, JsonReader& in, std::string& extra,
                        KeptJsonPool& pool);
void finishResource(ResourceNode& node, std::string& extra, KeptJsonPool& pool);
nlohmann::json toJson(const ResourceNode& node, bool withChildren = true);
// Appends the compact JSON text of the node (same members as toJson) without building a
// JSON value: how the store file is written.
void appendJson(std::string& out, const ResourceNode& node, bool withChildren = true);

void to_json(nlohmann::json& json, const ResourceNode& node);
void from_json(const nlohmann::json& json, ResourceNode& node);

}  // namespace tessary::sync
