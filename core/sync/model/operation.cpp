/*
 * Converts operations and their enums to and from JSON, and picks the key an operation is filed
 * under. One table per enum drives both directions, so a name that is written reads back as the
 * same value. Writing leaves optional parts null or out, and reading turns either form back into
 * an absent part, while unknown names are refused.
 */
#include "core/sync/model/operation.hpp"

#include <array>
#include <utility>

#include "core/sync/model/engine_error.hpp"
#include "core/sync/model/resource_node_json.hpp"

namespace tessary::sync {

namespace {

// A linear search, fine for tables this small. The views returned point at string literals and so
// never expire. A value without a row gives an empty name, so a new enumerator needs its row here
// and a larger array size.
template <typename Enum, std::size_t N>
std::string_view nameOf(const std::array<std::pair<Enum, std::string_view>, N>& names, Enum value) {
  for (const auto& [v, name] : names)
    if (v == value) return name;
  return {};
}

// The reverse search, matching case and spelling exactly: "Add" finds nothing where "add" does.
template <typename Enum, std::size_t N>
std::optional<Enum> valueOf(const std::array<std::pair<Enum, std::string_view>, N>& names,
                             std::string_view name) {
  for (const auto& [v, n] : names)
    if (n == name) return v;
  return std::nullopt;
}

constexpr std::array<std::pair<OperationType, std::string_view>, 6> kTypes{{
    {OperationType::ADD, "add"},
    {OperationType::REMOVE, "remove"},
    {OperationType::UPDATE, "update"},
    {OperationType::REVERT_REMOVE, "revert_remove"},
    {OperationType::REVERT_UPDATE, "revert_update"},
    {OperationType::REVERT_ADD, "revert_add"},
}};

// These spellings are the stored form, mixed styles included ("localSize" beside "parent_id");
// changing one makes records already written unreadable.
constexpr std::array<std::pair<ResourceField, std::string_view>, 7> kFields{{
    {ResourceField::Name, "name"},
    {ResourceField::Size, "size"},
    {ResourceField::ParentId, "parent_id"},
    {ResourceField::IsDeleted, "is_deleted"},
    {ResourceField::LocalSize, "localSize"},
    {ResourceField::IsLocked, "is_locked"},
    {ResourceField::Ext, "ext"},
}};

constexpr std::array<std::pair<ForbiddenCause, std::string_view>, 6> kCauses{{
    {ForbiddenCause::OWNERSHIP, "ownership"},
    {ForbiddenCause::LOCKED, "locked"},
    {ForbiddenCause::RESTRICTED, "restricted"},
    {ForbiddenCause::LOCKED_DESTINATION, "locked_destination"},
    {ForbiddenCause::UNALLOWED_EXTENSION, "unallowed_extension"},
    {ForbiddenCause::MASS_DELETION, "mass_deletion"},
}};

// Turns a JSON name into its enum value or fails, with `what` naming the part in the message. It
// relies on fail() not returning, since the value is dereferenced right after.
template <typename Enum, std::size_t N>
Enum required(const std::array<std::pair<Enum, std::string_view>, N>& names,
              const nlohmann::json& json, std::string_view what) {
  // Checked first so that a number or null is reported as an engine error, not as the library's
  // type error.
  if (!json.is_string()) fail("Invalid " + std::string(what));
  auto value = valueOf(names, json.get<std::string>());
  if (!value) fail("Invalid " + std::string(what) + " " + json.get<std::string>());
  return *value;
}

}  // namespace

std::string_view operationTypeName(OperationType type) noexcept { return nameOf(kTypes, type); }
std::optional<OperationType> operationTypeFromName(std::string_view name) noexcept {
  return valueOf(kTypes, name);
}
std::string_view resourceFieldName(ResourceField field) noexcept { return nameOf(kFields, field); }
std::optional<ResourceField> resourceFieldFromName(std::string_view name) noexcept {
  return valueOf(kFields, name);
}
std::string_view forbiddenCauseName(ForbiddenCause cause) noexcept { return nameOf(kCauses, cause); }
std::optional<ForbiddenCause> forbiddenCauseFromName(std::string_view name) noexcept {
  return valueOf(kCauses, name);
}

// An update from id 42 to id 7 gives 42, while a removal holding both gives 7. When the preferred
// side is absent the other one is used, and with neither the key is 0.
std::int64_t Operation::key() const {
  const bool by_from = type == OperationType::ADD || type == OperationType::UPDATE ||
                       type == OperationType::REVERT_ADD || type == OperationType::REVERT_UPDATE;
  if (by_from && from) return from->id;
  if (to) return to->id;
  return from ? from->id : 0;
}

// "from" and "to" are written as null when absent, whereas "diff" and "cause" are left out
// altogether.
nlohmann::json toJson(const Operation& operation) {
  nlohmann::json json = {
      {"source", treeTypeName(operation.source)},
      {"type", operationTypeName(operation.type)},
      {"from", operation.from ? toJson(*operation.from) : nlohmann::json()},
      {"to", operation.to ? toJson(*operation.to) : nlohmann::json()},
  };
  if (operation.diff) {
    auto& diff = json["diff"] = nlohmann::json::array();
    for (auto field : *operation.diff) diff.push_back(resourceFieldName(field));
  }
  if (operation.cause) json["cause"] = forbiddenCauseName(*operation.cause);
  return json;
}

Operation operationFromJson(const nlohmann::json& json) {
  if (!json.is_object()) fail("Invalid operation");
  Operation operation;
  const auto source = treeTypeFromName(json.value("source", ""));
  if (!source) fail("Invalid operation source");
  operation.source = *source;
  // A missing type becomes null here, which required() refuses, so there is no default type.
  operation.type = required(kTypes, json.value("type", nlohmann::json()), "operation type");
  if (auto it = json.find("from"); it != json.end() && !it->is_null())
    operation.from = resourceNodeFromJson(*it);
  if (auto it = json.find("to"); it != json.end() && !it->is_null())
    operation.to = resourceNodeFromJson(*it);
  if (auto it = json.find("diff"); it != json.end() && it->is_array()) {
    // Made before the loop so that an empty array reads back as an empty list, distinct from no
    // "diff" at all.
    operation.diff.emplace();
    for (const auto& field : *it) operation.diff->push_back(required(kFields, field, "field"));
  }
  if (auto it = json.find("cause"); it != json.end() && !it->is_null())
    operation.cause = required(kCauses, *it, "cause");
  return operation;
}

}  // namespace tessary::sync
