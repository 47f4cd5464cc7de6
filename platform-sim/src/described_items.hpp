#pragma once
// Items described in JSON by a seed or an admin call: type words, contents, versions and
// flags, created through the same rules as the platform API.
#include "box_resources.hpp"
#include "content_store.hpp"

#include <nlohmann/json.hpp>

namespace tessary::sim::described {

// "folder", "file", "draft", "internal_link", "external_link" or 1..5; default: a folder
// when the item has children, a file otherwise.
int type_of(const nlohmann::json& item);

Resource& create(State& state, const ContentStore& store, const box::Actor& actor,
                 const std::string& sphere, Id parent, const std::string& full_name,
                 const nlohmann::json& item, std::int64_t now, Effects& effects);

}  // namespace tessary::sim::described
