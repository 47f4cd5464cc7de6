#pragma once
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <vector>

#include "core/sync/model/resource_node.hpp"
#include "core/sync/model/resource_tree.hpp"

namespace tessary::sync {

// What happened to an item on one side; the revert kinds undo a change instead of passing it on.
enum class OperationType { ADD, REMOVE, UPDATE, REVERT_REMOVE, REVERT_UPDATE, REVERT_ADD };
std::string_view operationTypeName(OperationType type) noexcept;  // "add", "remove", ...
std::optional<OperationType> operationTypeFromName(std::string_view name) noexcept;

// The fields whose difference makes an update.
enum class ResourceField { Name, Size, ParentId, IsDeleted, LocalSize, IsLocked, Ext };
std::string_view resourceFieldName(ResourceField field) noexcept;  // "name", "size", "parent_id", ...
std::optional<ResourceField> resourceFieldFromName(std::string_view name) noexcept;

// Why a local change may not be made on the platform. MASS_DELETION: a local removal held back
// because the pass would delete most of the box on the platform.
enum class ForbiddenCause {
  OWNERSHIP,
  LOCKED,
  RESTRICTED,
  LOCKED_DESTINATION,
  UNALLOWED_EXTENSION,
  MASS_DELETION
};
std::string_view forbiddenCauseName(ForbiddenCause cause) noexcept;  // "ownership", ...
std::optional<ForbiddenCause> forbiddenCauseFromName(std::string_view name) noexcept;

// One difference between a tree and the internal tree.
struct Operation {
  TreeType source = TreeType::Local;  // Local or Remote
  OperationType type = OperationType::ADD;
  std::optional<ResourceNode> from;  // add, update: the item as it now is on that side
  std::optional<ResourceNode> to;    // update: the internal item; remove: the internal item gone
  std::optional<std::vector<ResourceField>> diff;
  std::optional<ForbiddenCause> cause;

  // The key of the item: from's id for add and update, to's id otherwise.
  std::int64_t key() const;

  friend bool operator==(const Operation&, const Operation&) = default;
};

nlohmann::json toJson(const Operation& operation);
Operation operationFromJson(const nlohmann::json& json);

}  // namespace tessary::sync
