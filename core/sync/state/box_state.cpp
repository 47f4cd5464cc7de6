/*
 * Turns box state into JSON and back, and a pass's unsettled operations into JSON. Reading starts
 * from a default BoxState and overwrites the members it finds, so an absent member keeps its
 * default and an unknown one is passed over; a wrong type or value throws. Writing builds the text
 * by hand. BoxesReader sends a box's members through boxStateFromJson without the tree, which it
 * then sets itself.
 */
#include "core/sync/state/box_state.hpp"
#include "core/sync/model/resource_node_json.hpp"
#include "core/sync/model/json_text.hpp"


namespace tessary::sync {

namespace {

using nlohmann::json;

constexpr std::pair<SphereRole, std::string_view> kRoles[] = {
    {SphereRole::ADMIN, "ADMIN"},
    {SphereRole::MEMBER, "MEMBER"},
    {SphereRole::STAFFER, "STAFFER"},
    {SphereRole::PUBLISHER, "PUBLISHER"},
};

[[noreturn]] void invalid(std::string_view member, const json& value) {
  throw json::type_error::create(302, "box state member " + std::string(member) + " has type " +
                                          value.type_name(), &value);
}

[[noreturn]] void out_of_range(std::string_view member, const json& value) {
  throw json::out_of_range::create(401, "box state member " + std::string(member) + " has value " +
                                            value.dump(), &value);
}

// Only whole-number JSON passes: 2 is taken, while 2.0 is held as a float and throws.
std::int64_t integer_member(std::string_view member, const json& value) {
  if (!value.is_number_integer()) invalid(member, value);
  return value.get<std::int64_t>();
}

void appendForbidden(json& out, ResourceKey key, const ForbiddenEntry& entry) {
  const std::string name = std::to_string(key);
  if (const auto* single = std::get_if<Operation>(&entry)) {
    out[name] = toJson(*single);
  } else {
    const auto& pair = std::get<OperationPair>(entry);
    out[name] = json::array({toJson(pair.first), toJson(pair.second)});
  }
}

}  // namespace

std::string_view sphereRoleName(SphereRole role) noexcept {
  for (const auto& [value, name] : kRoles)
    if (value == role) return name;
  return {};
}

// The match is exact, so "admin" gives nullopt.
std::optional<SphereRole> sphereRoleFromName(std::string_view name) noexcept {
  for (const auto& [value, n] : kRoles)
    if (n == name) return value;
  return std::nullopt;
}


BoxState boxStateFromJson(const json& value, KeptJsonPool* pool) {
  if (!value.is_object()) invalid("box", value);
  BoxState box;
  for (const auto& [key, member] : value.items()) {
    if (key == "tree") {
      if (!member.is_array()) invalid(key, member);
      std::vector<ResourceNode> nodes;
      nodes.reserve(member.size());
      for (const auto& node : member) nodes.push_back(resourceNodeFromJson(node, pool));
      box.tree = ResourceTree::fromTree(std::move(nodes), TreeType::Internal);
    } else if (key == "name") {
      if (!member.is_string()) invalid(key, member);
      box.name = member.get<std::string>();
    } else if (key == "status") {
      const auto status = integer_member(key, member);
      // The range is checked before the cast, so that the result is a named enumerator: 3 becomes
      // ERROR, while 4 or -1 throws.
      if (status < 0 || status > 3) out_of_range(key, member);
      box.status = static_cast<SyncStatus>(status);
    } else if (key == "mode") {
      const auto mode = integer_member(key, member);
      if (mode < 0 || mode > 2) out_of_range(key, member);
      box.mode = static_cast<SyncMode>(mode);
    } else if (key == "dirty") {
      if (!member.is_boolean()) invalid(key, member);
      box.dirty = member.get<bool>();
    } else if (key == "updatedAt") {
      box.updatedAt = integer_member(key, member);
    } else if (key == "processCounter") {
      // A negative counter is raised to 0, so -3 loads as 0 where a negative status would throw.
      box.processCounter = std::max<std::int64_t>(0, integer_member(key, member));
    } else if (key == "sphereRights") {
      // Null leaves the rights absent, while [] gives a present but empty list. The names are not
      // checked against kRoles.
      if (member.is_null()) continue;
      if (!member.is_array()) invalid(key, member);
      auto& rights = box.sphereRights.emplace();
      for (const auto& role : member) {
        if (!role.is_string()) invalid(key, role);
        rights.push_back(role.get<std::string>());
      }
    } else if (key == "storage") {
      if (!member.is_string()) invalid(key, member);
      const auto storage = boxStorageFromName(member.get_ref<const std::string&>());
      if (!storage) out_of_range(key, member);
      box.storage = *storage;
    }
  }
  return box;
}

void appendJson(std::string& out, const BoxState& box, const TextDrain* drain) {
  out += "{\"tree\":";
  box.tree->appendJson(out, drain);
  out += ",\"name\":";
  appendJsonString(out, box.name);
  out += ",\"status\":";
  out += std::to_string(static_cast<int>(box.status));
  out += ",\"mode\":";
  out += std::to_string(static_cast<int>(box.mode));
  out += ",\"dirty\":";
  out += box.dirty ? "true" : "false";
  out += ",\"updatedAt\":";
  out += std::to_string(box.updatedAt);
  out += ",\"processCounter\":";
  out += std::to_string(box.processCounter);
  // Absent rights write no member and an empty list writes [], which keeps the two apart when read
  // back.
  if (box.sphereRights) {
    out += ",\"sphereRights\":[";
    for (std::size_t i = 0; i < box.sphereRights->size(); ++i) {
      if (i) out += ',';
      appendJsonString(out, (*box.sphereRights)[i]);
    }
    out += ']';
  }
  if (box.storage == BoxStorage::onDemand) out += ",\"storage\":\"onDemand\"";
  out += '}';
}

// Going through the text keeps one writer for both forms; the price is that the whole box, tree
// included, is held as text and parsed again.
json toJson(const BoxState& box) {
  std::string text;
  appendJson(text, box);
  return json::parse(text);
}

FailureRecord FailureRecord::of(const Failure& failure) {
  return {failure.name(), failure.message(), failure.data()};
}

// The cast finds a Failure caught as a plain std::exception, which so keeps its own name and data.
// The inner call picks the Failure overload and does not recurse.
FailureRecord FailureRecord::of(const std::exception& error) {
  if (const auto* failure = dynamic_cast<const Failure*>(&error)) return of(*failure);
  return {"Error", error.what(), json::object()};
}

// Keys become decimal strings because JSON member names must be strings. nlohmann's json sorts
// members by name, so the order of the ordered maps is not kept: "10" comes before "9". The
// exceptions keep theirs in an array. Both maps start as json::object(), so an empty one is
// written as {} and not null.
json toJson(const BoxOperations& operations) {
  json conflicted = json::object();
  for (const auto& [key, pair] : operations.conflicted)
    conflicted[std::to_string(key)] = json::array({toJson(pair.first), toJson(pair.second)});
  json forbidden = json::object();
  for (const auto& [key, entry] : operations.forbidden) appendForbidden(forbidden, key, entry);
  json exceptions = json::array();
  for (const auto& failure : operations.exceptions) exceptions.push_back(failure.toJson());
  return {{"conflicted", std::move(conflicted)},
          {"forbidden", std::move(forbidden)},
          {"exceptions", std::move(exceptions)}};
}

}  // namespace tessary::sync
