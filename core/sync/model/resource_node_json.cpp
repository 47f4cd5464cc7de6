#include "core/sync/model/resource_node_json.hpp"

#include <charconv>
#include <cmath>
#include <unordered_map>

#include "core/sync/model/json_text.hpp"

namespace tessary::sync {

namespace {

using nlohmann::json;

[[noreturn]] void wrongType(std::string_view member, const json& value) {
  throw json::type_error::create(302, "member " + std::string(member) + " has type " +
                                          value.type_name(), &value);
}

std::int64_t read_integer(std::string_view member, const json& value, std::int64_t fallback = 0) {
  if (value.is_null()) return fallback;
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (value.is_number_float()) {
    const double number = value.get<double>();
    if (std::isfinite(number) && std::floor(number) == number && std::fabs(number) < 9.2e18)
      return static_cast<std::int64_t>(number);
  }
  wrongType(member, value);
}

bool readBool(std::string_view member, const json& value) {
  if (value.is_null()) return false;
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number()) return value.get<double>() != 0.0;
  wrongType(member, value);
}

std::string readText(std::string_view member, const json& value) {
  if (value.is_null()) return {};
  if (value.is_string()) return value.get<std::string>();
  wrongType(member, value);
}

ResourceVersion readVersion(const json& value) {
  if (!value.is_object()) wrongType("version", value);
  ResourceVersion version;
  for (const auto& [key, member] : value.items()) {
    if (key == "major") {
      version.major = read_integer("version.major", member);
    } else if (key == "minor") {
      version.minor = read_integer("version.minor", member);
    } else {
      if (version.extra.is_null()) version.extra = json::object();
      version.extra[key] = member;
    }
  }
  return version;
}

KeptJson keep(json value, KeptJsonPool* pool) {
  return pool ? pool->keep(std::move(value)) : KeptJson(std::move(value));
}

// Which members are typed; everything else goes to `extra`.
enum class Member {
  id, parent_id, name, ext, type, size, cloudfile_id, url, version, is_deleted, is_locked,
  isRestricted, hasLockedParents, hasDeletedParents, owner, sphere, created_at, updated_at,
  relativePath, localId, localSize, localModifiedAtNs, localCreatedAtNs, children, other
};

Member memberOf(std::string_view key) {
  static const std::unordered_map<std::string_view, Member> members = {
      {"id", Member::id},
      {"parent_id", Member::parent_id},
      {"name", Member::name},
      {"ext", Member::ext},
      {"type", Member::type},
      {"size", Member::size},
      {"cloudfile_id", Member::cloudfile_id},
      {"url", Member::url},
      {"version", Member::version},
      {"is_deleted", Member::is_deleted},
      {"is_locked", Member::is_locked},
      {"isRestricted", Member::isRestricted},
      {"hasLockedParents", Member::hasLockedParents},
      {"hasDeletedParents", Member::hasDeletedParents},
      {"owner", Member::owner},
      {"sphere", Member::sphere},
      {"created_at", Member::created_at},
      {"updated_at", Member::updated_at},
      {"relativePath", Member::relativePath},
      {"localId", Member::localId},
      {"localSize", Member::localSize},
      {"localModifiedAtNs", Member::localModifiedAtNs},
      {"localCreatedAtNs", Member::localCreatedAtNs},
      {"children", Member::children},
  };
  auto found = members.find(key);
  return found == members.end() ? Member::other : found->second;
}

void appendInteger(std::string& out, std::int64_t value) {
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

void appendScalar(std::string& out, const json& value) {
  if (value.is_null()) out += "null";
  else if (value.is_string()) appendJsonString(out, value.get_ref<const std::string&>());
  else if (value.is_number_integer()) appendInteger(out, value.get<std::int64_t>());
  else out += value.dump(-1, ' ', false, json::error_handler_t::replace);
}

void appendMemberName(std::string& out, std::string_view name, bool& first) {
  if (!first) out += ',';
  first = false;
  out += '"';
  out += name;  // our own member names need no escaping
  out += "\":";
}

void appendVersion(std::string& out, const ResourceVersion& version) {
  out += "{\"major\":";
  appendInteger(out, version.major);
  out += ",\"minor\":";
  appendInteger(out, version.minor);
  if (version.extra.is_object()) {
    for (const auto& [key, member] : version.extra.items()) {
      out += ',';
      appendJsonString(out, key);
      out += ':';
      out += member.dump(-1, ' ', false, json::error_handler_t::replace);
    }
  }
  out += '}';
}

}  // namespace

void readResourceMember(ResourceNode& node, std::string_view key, const json& member, json& extra,
                        KeptJsonPool* pool) {
  switch (memberOf(key)) {
    case Member::id: node.id = read_integer(key, member); break;
    case Member::parent_id:
      if (!member.is_null()) node.parent_id = read_integer(key, member);
      break;
    case Member::name: node.name = readText(key, member); break;
    case Member::ext: node.ext = readText(key, member); break;
    case Member::type:
      node.type = static_cast<BoxResourceType>(read_integer(key, member, 0));
      break;
    case Member::size: node.size = read_integer(key, member); break;
    case Member::cloudfile_id:
      if (!member.is_null() && !member.is_string() && !member.is_number()) wrongType(key, member);
      node.cloudfile_id = member;
      break;
    case Member::url:
      if (!member.is_null()) node.url = readText(key, member);
      break;
    case Member::version:
      if (!member.is_null()) node.version = readVersion(member);
      break;
    case Member::is_deleted: node.is_deleted = readBool(key, member); break;
    case Member::is_locked: node.is_locked = readBool(key, member); break;
    case Member::isRestricted: node.isRestricted = readBool(key, member); break;
    case Member::hasLockedParents: node.hasLockedParents = readBool(key, member); break;
    case Member::hasDeletedParents: node.hasDeletedParents = readBool(key, member); break;
    case Member::owner: node.owner = keep(member, pool); break;
    case Member::sphere: node.sphere = keep(member, pool); break;
    case Member::created_at: node.created_at = read_integer(key, member); break;
    case Member::updated_at: node.updated_at = read_integer(key, member); break;
    case Member::relativePath: node.relativePath = readText(key, member); break;
    case Member::localId: node.localId = read_integer(key, member); break;
    case Member::localSize: node.localSize = read_integer(key, member); break;
    case Member::localModifiedAtNs: node.localModifiedAtNs = read_integer(key, member); break;
    case Member::localCreatedAtNs: node.localCreatedAtNs = read_integer(key, member); break;
    case Member::children: break;
    case Member::other:
      if (extra.is_null()) extra = json::object();
      extra[std::string(key)] = member;
      break;
  }
}

void finishResource(ResourceNode& node, json&& extra, KeptJsonPool* pool) {
  if (!extra.is_null()) node.extra = keep(std::move(extra), pool);
}

ResourceNode resourceNodeFromJson(const json& value, KeptJsonPool* pool, bool withChildren) {
  if (!value.is_object()) wrongType("resource", value);
  ResourceNode node;
  json extra;
  for (const auto& [key, member] : value.items()) {
    if (key != "children") {
      readResourceMember(node, key, member, extra, pool);
    } else if (withChildren && !member.is_null()) {
      if (!member.is_array()) wrongType(key, member);
      node.children.reserve(member.size());
      for (const auto& child : member) node.children.push_back(resourceNodeFromJson(child, pool));
    }
  }
  finishResource(node, std::move(extra), pool);
  return node;
}

void appendJson(std::string& out, const ResourceNode& node, bool withChildren) {
  bool first = true;
  out += '{';
  appendMemberName(out, "id", first);
  appendInteger(out, node.id);
  appendMemberName(out, "parent_id", first);
  if (node.parent_id) appendInteger(out, *node.parent_id); else out += "null";
  appendMemberName(out, "name", first);
  appendJsonString(out, node.name);
  appendMemberName(out, "ext", first);
  appendJsonString(out, node.ext);
  appendMemberName(out, "type", first);
  appendInteger(out, static_cast<int>(node.type));
  appendMemberName(out, "size", first);
  appendInteger(out, node.size);
  appendMemberName(out, "cloudfile_id", first);
  appendScalar(out, node.cloudfile_id);
  appendMemberName(out, "url", first);
  if (node.url) appendJsonString(out, *node.url); else out += "null";
  if (node.version) {
    appendMemberName(out, "version", first);
    appendVersion(out, *node.version);
  }
  appendMemberName(out, "is_deleted", first);
  out += node.is_deleted ? "true" : "false";
  appendMemberName(out, "is_locked", first);
  out += node.is_locked ? "true" : "false";
  appendMemberName(out, "isRestricted", first);
  out += node.isRestricted ? "true" : "false";
  appendMemberName(out, "hasLockedParents", first);
  out += node.hasLockedParents ? "true" : "false";
  appendMemberName(out, "hasDeletedParents", first);
  out += node.hasDeletedParents ? "true" : "false";
  if (node.owner) {
    appendMemberName(out, "owner", first);
    out += node.owner.text();
  }
  if (node.sphere) {
    appendMemberName(out, "sphere", first);
    out += node.sphere.text();
  }
  appendMemberName(out, "created_at", first);
  appendInteger(out, node.created_at);
  appendMemberName(out, "updated_at", first);
  appendInteger(out, node.updated_at);
  // The kept members' text is an object; splice its members in.
  if (node.extra && node.extra.value().is_object() && !node.extra.value().empty()) {
    const std::string& text = node.extra.text();
    out += ',';
    out.append(text, 1, text.size() - 2);
  }
  appendMemberName(out, "relativePath", first);
  appendJsonString(out, node.relativePath);
  appendMemberName(out, "localId", first);
  appendInteger(out, node.localId);
  appendMemberName(out, "localSize", first);
  appendInteger(out, node.localSize);
  appendMemberName(out, "localModifiedAtNs", first);
  appendInteger(out, node.localModifiedAtNs);
  appendMemberName(out, "localCreatedAtNs", first);
  appendInteger(out, node.localCreatedAtNs);
  if (withChildren) {
    appendMemberName(out, "children", first);
    out += '[';
    for (std::size_t i = 0; i < node.children.size(); ++i) {
      if (i) out += ',';
      appendJson(out, node.children[i], true);
    }
    out += ']';
  }
  out += '}';
}

json toJson(const ResourceNode& node, bool withChildren) {
  std::string text;
  appendJson(text, node, withChildren);
  return json::parse(text);
}

void to_json(json& value, const ResourceNode& node) { value = toJson(node, true); }

void from_json(const json& value, ResourceNode& node) { node = resourceNodeFromJson(value); }

}  // namespace tessary::sync
