#pragma once
// Small nodes for tests of detection and reconciliation: a file (size 5, content "cf-<id>",
// local copy <id + 1000>, owned by alice in box "box") and a folder built the same way.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "core/sync/model/resource_node.hpp"

namespace tessary::test_support {

inline sync::KeptJson ownedBy(const std::string& login) { return sync::KeptJson(nlohmann::json{{"login", login}}); }

inline sync::ResourceNode file(std::int64_t id, std::optional<std::int64_t> parent, std::string name,
                               std::string ext = "txt") {
  sync::ResourceNode n;
  n.id = id;
  n.parent_id = parent;
  n.name = std::move(name);
  n.ext = std::move(ext);
  n.type = sync::BoxResourceType::BOX_FILE;
  n.size = 5;
  n.cloudfile_id = "cf-" + std::to_string(id);
  n.localId = id + 1000;
  n.localSize = 5;
  n.localModifiedAtNs = 1'700'000'000'000'000'000;
  n.owner = ownedBy("alice");
  n.setSphereExternalId("box");
  return n;
}

inline sync::ResourceNode folder(std::int64_t id, std::optional<std::int64_t> parent, std::string name) {
  sync::ResourceNode n = file(id, parent, std::move(name), "");
  n.type = sync::BoxResourceType::BOX_DIR;
  n.size = n.localSize = 0;
  n.cloudfile_id = nullptr;
  return n;
}

}  // namespace tessary::test_support
