#pragma once
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/sync/model/kept_json.hpp"

namespace tessary::sync {

// The platform's kinds of box resources; only the first three are synchronised.
enum class BoxResourceType : int {
  BOX_DIR = 1,
  BOX_FILE = 2,
  BOX_DRAFT = 3,
  BOX_INTERNAL_LINK = 4,
  BOX_EXTERNAL_LINK = 5,
};

bool isSyncable(BoxResourceType type) noexcept;

// Version of a versioned file; any other member the platform sends with it is kept.
struct ResourceVersion {
  std::int64_t major = 0;
  std::int64_t minor = 0;
  KeptJson extra;  // absent, or an object of the other members

  friend bool operator==(const ResourceVersion&, const ResourceVersion&) = default;
};

// The engine's copy of a box resource: the platform's record (typed where the engine reads or
// writes it, the rest kept as received) plus the fields the engine adds about the local copy.
// A node of a tree keeps its contents in `children` only in the nested form (toArray, the
// store file); inside a ResourceTree the structure lives in the tree's index.
struct ResourceNode {
  std::int64_t id = 0;
  std::optional<std::int64_t> parent_id;
  std::string name;  // without extension
  std::string ext;   // without the dot; "" for folders and files without extension
  BoxResourceType type = BoxResourceType::BOX_FILE;
  std::int64_t size = 0;
  nlohmann::json cloudfile_id;  // text, integer or null
  std::optional<std::string> url;
  std::optional<ResourceVersion> version;
  bool is_deleted = false;
  bool is_locked = false;
  bool isRestricted = false;
  bool hasLockedParents = false;
  bool hasDeletedParents = false;
  KeptJson owner;   // {login, avatar, fullName, ...} as received
  KeptJson sphere;  // {external_id, logo, color_theme, description, name, ...} as received
  std::int64_t created_at = 0;  // seconds since the epoch
  std::int64_t updated_at = 0;
  KeptJson extra;  // every other member the platform sent (an object), written back unchanged

  // Fields of the engine.
  std::string relativePath;  // "/Reports/budget.xlsx"
  std::int64_t localId = 0;  // inode of the local copy; 0 = none
  std::int64_t localSize = 0;
  std::int64_t localModifiedAtNs = 0;  // modification time of the local copy, ns since the epoch
  // Birth time of the local copy (ns; 0 = unknown): with localId it tells the recorded file from
  // a later one that was given its freed inode number.
  std::int64_t localCreatedAtNs = 0;

  std::vector<ResourceNode> children;

  bool isDir() const noexcept { return type == BoxResourceType::BOX_DIR; }
  // name, then "." and ext when ext is not empty.
  std::string fileName() const;
  std::string_view ownerLogin() const noexcept { return owner.stringMember("login"); }
  std::string_view sphereExternalId() const noexcept { return sphere.stringMember("external_id"); }
  // Replaces sphere.external_id, keeping the other sphere members.
  void setSphereExternalId(std::string_view externalId);

  friend bool operator==(const ResourceNode&, const ResourceNode&) = default;
};

// The platform's record of an item with the fields of the local copy it describes
// (relativePath, localId, localSize, localModifiedAtNs, localCreatedAtNs).
ResourceNode withLocalCopy(ResourceNode resource, const ResourceNode& local);

// A BoxResource as the platform sends it is a ResourceNode without the engine's fields.
using BoxResource = ResourceNode;

// A resource for an item that exists only locally: the platform's defaults (random 32-bit id,
// times now, empty texts, false flags, BOX_FILE), then `overrides` replace any member.
ResourceNode newBoxResource(const nlohmann::json& overrides = nlohmann::json::object());

// "/" on this system; the separator of every relative, drive and box folder path.
inline constexpr char kSeparator = '/';

// parent's relativePath + "/" + name (+ "." + ext); "/" + name (+ "." + ext) at the top.
std::string buildRelativePath(const ResourceNode& node, const ResourceNode* parent);

}  // namespace tessary::sync
