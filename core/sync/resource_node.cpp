/*
 * Turns a resource's JSON into a ResourceNode and back. Reading sorts the members by name: known
 * ones are type-checked and put in fields, the others are gathered in `extra`, and writing splices
 * those back in, so members without a field survive a round trip. Writing builds the text directly
 * in a fixed member order, and toJson parses that same text, so there is only one writer to keep
 * in step with the reader. New resources take the same path, as a JSON object of defaults that
 * goes through the reader. The rest are small helpers for names, relative paths and UTF-8.
 */
#include "core/sync/resource_node.hpp"

#include <charconv>
#include <chrono>
#include <cmath>
#include <random>

namespace tessary::sync {

namespace {

using nlohmann::json;

// Throws the JSON library's own type_error (302 is its id for a type mismatch), so a caller that
// catches json::exception also gets these. Being noreturn, it lets the readers below end on this
// call without a return value.
[[noreturn]] void wrong_type(std::string_view member, const json& value) {
  throw json::type_error::create(302, "member " + std::string(member) + " has type " +
                                          value.type_name(), &value);
}

// Accepts whole numbers written as floats: 12.0 gives 12, while 12.5 or a string throws. Null
// gives the fallback.
std::int64_t read_integer(std::string_view member, const json& value, std::int64_t fallback = 0) {
  if (value.is_null()) return fallback;
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (value.is_number_float()) {
    const double number = value.get<double>();
    // The bound lies just under 2^63 (about 9.223e18), so the cast below cannot go out of range,
    // which would be undefined behaviour. NaN and infinity are turned away first.
    if (std::isfinite(number) && std::floor(number) == number && std::fabs(number) < 9.2e18)
      return static_cast<std::int64_t>(number);
  }
  wrong_type(member, value);
}

// Flags may arrive as numbers: 0 is false and any other number is true. Null counts as false; text
// throws, even "true".
bool read_bool(std::string_view member, const json& value) {
  if (value.is_null()) return false;
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number()) return value.get<double>() != 0.0;
  wrong_type(member, value);
}

std::string read_text(std::string_view member, const json& value) {
  if (value.is_null()) return {};
  if (value.is_string()) return value.get<std::string>();
  wrong_type(member, value);
}

// Null must be handled by the caller, since anything but an object throws here. A missing major or
// minor keeps the default of ResourceVersion.
ResourceVersion read_version(const json& value) {
  if (!value.is_object()) wrong_type("version", value);
  ResourceVersion version;
  for (const auto& [key, member] : value.items()) {
    if (key == "major") {
      version.major = read_integer("version.major", member);
    } else if (key == "minor") {
      version.minor = read_integer("version.minor", member);
    } else {
      // Created at the first unknown member, so `extra` stays null for a plain version and
      // append_version then has nothing to add.
      if (version.extra.is_null()) version.extra = json::object();
      version.extra[key] = member;
    }
  }
  return version;
}

// With a pool, the value is handed to it so that equal values can be held once across many nodes;
// without one, the node gets a value of its own.
KeptJson keep(json value, KeptJsonPool* pool) {
  return pool ? pool->keep(std::move(value)) : KeptJson(std::move(value));
}

// Which members are typed; everything else goes to `extra`.
enum class Member {
  id, parent_id, name, ext, type, size, cloudfile_id, url, version, is_deleted, is_locked,
  isRestricted, hasLockedParents, hasDeletedParents, owner, sphere, created_at, updated_at,
  relativePath, localId, localSize, localModifiedAtNs, localCreatedAtNs, children, other
};

// The map is built once, at the first call. Its string_view keys point at literals, which live as
// long as the program. A new typed member needs an entry here, a case in resourceNodeFromJson and
// a line in appendJson; without the entry it ends up in `extra`.
Member member_of(std::string_view key) {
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

void append_integer(std::string& out, std::int64_t value) {
  // The longest value, -9223372036854775808, takes 20 characters, so to_chars cannot run out of
  // room and its error code needs no check. It writes no terminating zero, hence the append up to
  // result.ptr.
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

void append_scalar(std::string& out, const json& value) {
  if (value.is_null()) out += "null";
  else if (value.is_string()) appendJsonString(out, value.get_ref<const std::string&>());
  else if (value.is_number_integer()) append_integer(out, value.get<std::int64_t>());
  else out += value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// `first` is shared by all the calls for one object: the first call clears it, and each later one
// puts a comma before its name.
void append_member_name(std::string& out, std::string_view name, bool& first) {
  if (!first) out += ',';
  first = false;
  out += '"';
  out += name;  // our own member names need no escaping
  out += "\":";
}

void append_version(std::string& out, const ResourceVersion& version) {
  out += "{\"major\":";
  append_integer(out, version.major);
  out += ",\"minor\":";
  append_integer(out, version.minor);
  if (version.extra.is_object()) {
    for (const auto& [key, member] : version.extra.items()) {
      out += ',';
      appendJsonString(out, key);
      out += ':';
      // The replace handler writes U+FFFD for bytes that are not UTF-8; the default handler of
      // dump would throw and leave `out` half written.
      out += member.dump(-1, ' ', false, json::error_handler_t::replace);
    }
  }
  out += '}';
}

std::uint32_t random_id() {
  // One generator per thread, seeded at its first use, so no lock is needed. Ids range from 0 to
  // 4294967295.
  thread_local std::mt19937 generator{std::random_device{}()};
  return std::uniform_int_distribution<std::uint32_t>{}(generator);
}

// Length of the valid UTF-8 sequence starting at text[i] (a byte >= 0x80), 0 when invalid.
std::size_t utf8_sequence_length(std::string_view text, std::size_t i) {
  const auto byte = static_cast<unsigned char>(text[i]);
  // Lead bytes 0xc0 and 0xc1 are refused because they could only begin overlong forms of ASCII,
  // and those above 0xf4 because they lie past U+10FFFF. A lone continuation byte (0x80 to 0xbf)
  // gives 0 too.
  const std::size_t length = byte >= 0xf0 && byte <= 0xf4 ? 4 : byte >= 0xe0 && byte < 0xf0 ? 3 : byte >= 0xc2 && byte < 0xe0 ? 2 : 0;
  // A sequence cut off by the end of the text is invalid. This test must come before the reads of
  // the following bytes.
  if (length == 0 || i + length > text.size()) return 0;
  for (std::size_t k = 1; k < length; ++k)
    if ((static_cast<unsigned char>(text[i + k]) & 0xc0) != 0x80) return 0;
  const auto second = static_cast<unsigned char>(text[i + 1]);
  // After 0xe0, a second byte under 0xa0 is an overlong form; after 0xed, one from 0xa0 up is a
  // UTF-16 surrogate (U+D800 to U+DFFF).
  if (length == 3 && ((byte == 0xe0 && second < 0xa0) || (byte == 0xed && second >= 0xa0))) return 0;
  // The same for four bytes: 0xf0 with a second byte under 0x90 is overlong, and 0xf4 with one
  // from 0x90 up exceeds U+10FFFF.
  if (length == 4 && ((byte == 0xf0 && second < 0x90) || (byte == 0xf4 && second >= 0x90))) return 0;
  return length;
}

}  // namespace

// Empty text is valid. ASCII is stepped over here because utf8_sequence_length expects a byte of
// 0x80 or more and would answer 0 for it.
bool isValidUtf8(std::string_view text) noexcept {
  std::size_t i = 0;
  while (i < text.size()) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    const std::size_t length = utf8_sequence_length(text, i);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

// The reader casts any integer to BoxResourceType without checking it, so a value outside the
// three types named here simply gives false.
bool isSyncable(BoxResourceType type) noexcept {
  return type == BoxResourceType::BOX_DIR || type == BoxResourceType::BOX_FILE ||
         type == BoxResourceType::BOX_DRAFT;
}

// Without an extension there is no trailing dot: "notes" and "txt" give "notes.txt", "notes" alone
// stays "notes". buildRelativePath joins the same parts itself, so the two must change together.
std::string ResourceNode::fileName() const {
  if (ext.empty()) return name;
  std::string result;
  result.reserve(name.size() + 1 + ext.size());
  result += name;
  result += '.';
  result += ext;
  return result;
}

// Edits a copy and then replaces the node's kept value, because a pooled value may be held by
// other nodes as well. The sphere's other members are carried over; a sphere that is not an object
// is replaced by one holding just the id.
void ResourceNode::setSphereExternalId(std::string_view externalId) {
  json value = sphere.value().is_object() ? sphere.value() : json::object();
  value["external_id"] = std::string(externalId);
  sphere = KeptJson(std::move(value));
}

// Overrides win member by member, and anything but an object leaves the defaults as they are. The
// sphere overlay goes one level deep: a given `color_theme` replaces the default one whole.
// Defaults without a field, such as `is_busy`, land in the node's `extra`.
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
  if (overrides.is_object()) {
    for (const auto& [key, value] : overrides.items()) {
      // The caller's sphere members overlay the default sphere rather than replace it.
      if (key == "sphere" && value.is_object()) {
        for (const auto& [sphere_key, sphere_value] : value.items())
          base["sphere"][sphere_key] = sphere_value;
      } else {
        base[key] = value;
      }
    }
  }
  return resourceNodeFromJson(base);
}

// Takes just the path and the four local fields from `local`; the name, ids, versions, children
// and `extra` stay those of `resource`, which is a copy, so the caller's node is unchanged.
ResourceNode withLocalCopy(ResourceNode resource, const ResourceNode& local) {
  resource.relativePath = local.relativePath;
  resource.localId = local.localId;
  resource.localSize = local.localSize;
  resource.localModifiedAtNs = local.localModifiedAtNs;
  resource.localCreatedAtNs = local.localCreatedAtNs;
  return resource;
}

// The parent's relativePath must be set already, so paths are built from the top down. A null
// parent means the top of the box. With "/" as the separator, a parent at "/docs" and a node
// "plan" with ext "pdf" give "/docs/plan.pdf"; without a parent, "/plan.pdf".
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

// Members that are absent leave the node's defaults, and one of the wrong type throws, so no
// half-read node reaches the caller.
ResourceNode resourceNodeFromJson(const json& value, KeptJsonPool* pool, bool withChildren) {
  if (!value.is_object()) wrong_type("resource", value);
  ResourceNode node;
  json extra;
  for (const auto& [key, member] : value.items()) {
    switch (member_of(key)) {
      case Member::id: node.id = read_integer(key, member); break;
      case Member::parent_id:
        // Null leaves the optional empty, meaning the top of the box; read_integer would turn it
        // into 0, a different value from no parent.
        if (!member.is_null()) node.parent_id = read_integer(key, member);
        break;
      case Member::name: node.name = read_text(key, member); break;
      case Member::ext: node.ext = read_text(key, member); break;
      case Member::type:
        node.type = static_cast<BoxResourceType>(read_integer(key, member, 0));
        break;
      case Member::size: node.size = read_integer(key, member); break;
      case Member::cloudfile_id:
        // The identifier may be a number or text, and is kept as it came so that it can be written
        // back in the same form.
        if (!member.is_null() && !member.is_string() && !member.is_number()) wrong_type(key, member);
        node.cloudfile_id = member;
        break;
      case Member::url:
        if (!member.is_null()) node.url = read_text(key, member);
        break;
      case Member::version:
        if (!member.is_null()) node.version = read_version(member);
        break;
      case Member::is_deleted: node.is_deleted = read_bool(key, member); break;
      case Member::is_locked: node.is_locked = read_bool(key, member); break;
      case Member::isRestricted: node.isRestricted = read_bool(key, member); break;
      case Member::hasLockedParents: node.hasLockedParents = read_bool(key, member); break;
      case Member::hasDeletedParents: node.hasDeletedParents = read_bool(key, member); break;
      case Member::owner: node.owner = keep(member, pool); break;
      case Member::sphere: node.sphere = keep(member, pool); break;
      case Member::created_at: node.created_at = read_integer(key, member); break;
      case Member::updated_at: node.updated_at = read_integer(key, member); break;
      case Member::relativePath: node.relativePath = read_text(key, member); break;
      case Member::localId: node.localId = read_integer(key, member); break;
      case Member::localSize: node.localSize = read_integer(key, member); break;
      case Member::localModifiedAtNs: node.localModifiedAtNs = read_integer(key, member); break;
      case Member::localCreatedAtNs: node.localCreatedAtNs = read_integer(key, member); break;
      case Member::children:
        // Skipped children are dropped here and do not go to `extra`, where the writer would
        // otherwise add a second `children` member.
        if (!withChildren) break;
        if (member.is_null()) break;
        if (!member.is_array()) wrong_type(key, member);
        node.children.reserve(member.size());
        for (const auto& child : member) node.children.push_back(resourceNodeFromJson(child, pool));
        break;
      case Member::other:
        // Made at the first unknown member, so a node without any keeps an empty `extra` and gives
        // the pool nothing to hold.
        if (extra.is_null()) extra = json::object();
        extra[key] = member;
        break;
    }
  }
  if (!extra.is_null()) node.extra = keep(std::move(extra), pool);
  return node;
}

void appendJsonString(std::string& out, std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  out += '"';
  std::size_t i = 0;
  const std::size_t size = text.size();
  while (i < size) {
    // Copy the longest run that needs no escaping in one go.
    std::size_t run = i;
    while (run < size) {
      const auto byte = static_cast<unsigned char>(text[run]);
      if (byte >= 0x20 && byte < 0x80 && byte != '"' && byte != '\\') {
        ++run;
      } else if (byte >= 0x80) {
        const std::size_t length = utf8_sequence_length(text, run);
        // The byte that begins an invalid sequence ends the run, and the switch below replaces it.
        if (length == 0) break;
        run += length;
      } else {
        break;
      }
    }
    out.append(text.data() + i, run - i);
    i = run;
    if (i >= size) break;
    const auto byte = static_cast<unsigned char>(text[i]);
    switch (byte) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (byte < 0x20) {
          out += "\\u00";
          out += hex[byte >> 4];
          out += hex[byte & 0xf];
        } else {
          out += "\xef\xbf\xbd";  // not UTF-8: U+FFFD keeps the file valid JSON
        }
    }
    // Just one byte is consumed, so each bad byte gets its own U+FFFD and reading resumes at the
    // next, which may begin a valid character.
    ++i;
  }
  out += '"';
}

// Appends to `out` without clearing it, which lets the children be written into the same string by
// recursion. `parent_id` and `url` are written as null when empty, whereas `version`, `owner` and
// `sphere` are left out.
void appendJson(std::string& out, const ResourceNode& node, bool withChildren) {
  bool first = true;
  out += '{';
  append_member_name(out, "id", first);
  append_integer(out, node.id);
  append_member_name(out, "parent_id", first);
  if (node.parent_id) append_integer(out, *node.parent_id); else out += "null";
  append_member_name(out, "name", first);
  appendJsonString(out, node.name);
  append_member_name(out, "ext", first);
  appendJsonString(out, node.ext);
  append_member_name(out, "type", first);
  append_integer(out, static_cast<int>(node.type));
  append_member_name(out, "size", first);
  append_integer(out, node.size);
  append_member_name(out, "cloudfile_id", first);
  append_scalar(out, node.cloudfile_id);
  append_member_name(out, "url", first);
  if (node.url) appendJsonString(out, *node.url); else out += "null";
  if (node.version) {
    append_member_name(out, "version", first);
    append_version(out, *node.version);
  }
  append_member_name(out, "is_deleted", first);
  out += node.is_deleted ? "true" : "false";
  append_member_name(out, "is_locked", first);
  out += node.is_locked ? "true" : "false";
  append_member_name(out, "isRestricted", first);
  out += node.isRestricted ? "true" : "false";
  append_member_name(out, "hasLockedParents", first);
  out += node.hasLockedParents ? "true" : "false";
  append_member_name(out, "hasDeletedParents", first);
  out += node.hasDeletedParents ? "true" : "false";
  if (node.owner) {
    append_member_name(out, "owner", first);
    out += node.owner.text();
  }
  if (node.sphere) {
    append_member_name(out, "sphere", first);
    out += node.sphere.text();
  }
  append_member_name(out, "created_at", first);
  append_integer(out, node.created_at);
  append_member_name(out, "updated_at", first);
  append_integer(out, node.updated_at);
  // The kept members' text is an object; splice its members in.
  if (node.extra && node.extra.value().is_object() && !node.extra.value().empty()) {
    // Cuts off the outer braces: {"a":1} adds "a":1 after the comma. An empty object is excluded
    // above because it would leave two commas in a row. The reader puts only unknown names in
    // `extra`, so none of them repeats a member written here.
    const std::string& text = node.extra.text();
    out += ',';
    out.append(text, 1, text.size() - 2);
  }
  append_member_name(out, "relativePath", first);
  appendJsonString(out, node.relativePath);
  append_member_name(out, "localId", first);
  append_integer(out, node.localId);
  append_member_name(out, "localSize", first);
  append_integer(out, node.localSize);
  append_member_name(out, "localModifiedAtNs", first);
  append_integer(out, node.localModifiedAtNs);
  append_member_name(out, "localCreatedAtNs", first);
  append_integer(out, node.localCreatedAtNs);
  if (withChildren) {
    append_member_name(out, "children", first);
    out += '[';
    for (std::size_t i = 0; i < node.children.size(); ++i) {
      if (i) out += ',';
      appendJson(out, node.children[i], true);
    }
    out += ']';
  }
  out += '}';
}

// Costs a full write and parse, so appendJson is the cheaper choice when text is what is needed.
// The fixed member order is lost, as nlohmann::json sorts its keys.
json toJson(const ResourceNode& node, bool withChildren) {
  std::string text;
  appendJson(text, node, withChildren);
  return json::parse(text);
}

// The JSON library finds this function and from_json by argument type, which is what makes plain
// conversions between json and ResourceNode work. Children are included.
void to_json(json& value, const ResourceNode& node) { value = toJson(node, true); }

void from_json(const json& value, ResourceNode& node) { node = resourceNodeFromJson(value); }

}  // namespace tessary::sync
