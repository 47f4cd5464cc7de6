/*
 * Builds resource nodes and derives names and paths from them. A new node starts as a JSON record
 * of defaults overlaid with the caller's values, then goes through the same conversion as any
 * other JSON record. The remaining functions join name and extension, extend a parent's path, or
 * merge a node with its counterpart on disk.
 */
#include "core/sync/model/resource_node.hpp"

#include <chrono>
#include <random>

#include "core/sync/model/resource_node_json.hpp"
#include "core/sync/model/unicode_nfd.hpp"

namespace tessary::sync {

namespace {

using nlohmann::json;

// Each thread seeds its own generator once, so no lock is needed. The id can be anything in the
// 32-bit unsigned range.
std::uint32_t random_id() {
  thread_local std::mt19937 generator{std::random_device{}()};
  return std::uniform_int_distribution<std::uint32_t>{}(generator);
}

}  // namespace

bool isSyncable(BoxResourceType type) noexcept {
  return type == BoxResourceType::BOX_DIR || type == BoxResourceType::BOX_FILE ||
         type == BoxResourceType::BOX_DRAFT;
}

// The extension is held without its dot: "report" and "pdf" give "report.pdf", and an empty
// extension adds no dot.
std::string ResourceNode::fileName() const {
  if (ext.empty()) return name;
  std::string result;
  result.reserve(name.size() + 1 + ext.size());
  result += name;
  result += '.';
  result += ext;
  return result;
}

void ResourceNode::setSphereExternalId(std::string_view externalId) {
  // The kept value is immutable and may be shared with other nodes, so a copy is changed and put
  // in its place. Other sphere members are kept; an absent or non-object sphere starts as an empty
  // object.
  json value = sphere.value().is_object() ? sphere.value() : json::object();
  value["external_id"] = std::string(externalId);
  sphere = KeptJson(std::move(value));
}

ResourceNode newBoxResource(const json& overrides) {
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  json base = {
      {"cloudfile_id", nullptr},
      {"created_at", now},
      {"ext", ""},
      {"externalId", ""},
      {"hasDeletedParents", false},
      {"hasLockedParents", false},
      {"id", random_id()},
      {"isRestricted", false},
      {"is_bookmarked", false},
      {"is_busy", false},
      {"is_deleted", false},
      {"is_locked", false},
      {"name", ""},
      {"owner", {{"login", ""}, {"avatar", ""}, {"fullName", ""}}},
      {"parent_id", nullptr},
      {"size", 0},
      {"sphere",
       {{"external_id", ""},
        {"logo", ""},
        {"color_theme", {{"hexa", ""}, {"hexa_links", ""}, {"hexa_textButton", ""}}},
        {"description", ""},
        {"name", ""}}},
      {"type", static_cast<int>(BoxResourceType::BOX_FILE)},
      {"updated_at", now},
      {"url", nullptr},
  };
  // Anything but an object, null included, leaves the defaults as they are.
  if (overrides.is_object()) {
    for (const auto& [key, value] : overrides.items()) {
      // The caller's sphere members overlay the default sphere rather than replace it.
      if (key == "sphere" && value.is_object()) {
        // The overlay goes one level deep: giving only "name" keeps the default "logo", but giving
        // "color_theme" replaces that whole object.
        for (const auto& [sphere_key, sphere_value] : value.items())
          base["sphere"][sphere_key] = sphere_value;
      } else {
        base[key] = value;
      }
    }
  }
  return resourceNodeFromJson(base);
}

// `resource` is taken by value, so the caller's node stays unchanged unless moved in. What isn't
// assigned below, such as the id, stays as `resource` had it.
ResourceNode withLocalCopy(ResourceNode resource, const ResourceNode& local) {
  // The record keeps the name as the disk has it when the two differ only in normalisation,
  // so that paths built from recorded names lead to the file.
  if (sameName(resource.name, local.name)) resource.name = local.name;
  if (sameName(resource.ext, local.ext)) resource.ext = local.ext;
  resource.relativePath = local.relativePath;
  resource.localId = local.localId;
  resource.localSize = local.localSize;
  resource.localModifiedAtNs = local.localModifiedAtNs;
  resource.localCreatedAtNs = local.localCreatedAtNs;
  return resource;
}

// A parent at "/Docs" with "a" and "txt" gives "/Docs/a.txt"; without a parent the result is
// "/a.txt". The parent's own path must be set first, because it is used as recorded and not
// rebuilt from its ancestors.
std::string buildRelativePath(const ResourceNode& node, const ResourceNode* parent) {
  std::string path;
  const std::string_view base = parent ? std::string_view(parent->relativePath) : std::string_view();
  path.reserve(base.size() + 2 + node.name.size() + node.ext.size());
  path += base;
  path += kSeparator;
  path += node.name;
  if (!node.ext.empty()) {
    path += '.';
    path += node.ext;
  }
  return path;
}

}  // namespace tessary::sync
