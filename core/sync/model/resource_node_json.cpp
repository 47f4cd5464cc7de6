/*
 * Turns resource records into JSON and back. JsonMember wraps a parsed value and ReadMember wraps
 * the stream reader; both offer the same calls, so the readMember template applies one set of type
 * rules to either source. memberOf maps a member's name to a typed field, and a name it does not
 * know goes to `extra`, which appendKeptMembers later splices back into the output. A record read
 * one member at a time needs finishResource after its last member, or the gathered text never
 * reaches the node. Writing goes through appendJson as plain text, and toJson parses that text.
 */
#include "core/sync/model/resource_node_json.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <iterator>
#include <vector>

#include "core/sync/model/json_text.hpp"

namespace tessary::sync {

namespace {

using nlohmann::json;

// Throws the library's own type_error, with its id 302 for a type mismatch, so a caller that
// catches json::exception gets these errors together with the parser's.
[[noreturn]] void wrongType(std::string_view member, std::string_view type) {
  throw json::type_error::create(302, "member " + std::string(member) + " has type " + std::string(type), nullptr);
}

// One member's value as a JSON value holds it, or as the store's reader finds it in the file:
// the rules below read both alike.
class JsonMember {
 public:
  // Keeps a reference, so the JSON value must outlive this object.
  explicit JsonMember(const json& value) : value_(value) {}
  std::string_view typeName() const { return value_.type_name(); }
  bool isNull() const { return value_.is_null(); }
  bool isBoolean() const { return value_.is_boolean(); }
  bool isNumber() const { return value_.is_number(); }
  bool isInteger() const { return value_.is_number_integer(); }
  bool isString() const { return value_.is_string(); }
  bool isObject() const { return value_.is_object(); }
  bool boolean() const { return value_.get<bool>(); }
  std::int64_t integer() const { return value_.get<std::int64_t>(); }
  double number() const { return value_.get<double>(); }
  std::string_view text() const { return value_.get_ref<const std::string&>(); }
  json take() const { return value_; }
  KeptJson keep(KeptJsonPool* pool) const { return pool ? pool->keep(value_) : KeptJson(value_); }
  template <typename Visit>
  void forEachMember(Visit&& visit) const {
    for (const auto& [key, member] : value_.items()) {
      JsonMember value(member);
      visit(std::string_view(key), value);
    }
  }

 private:
  const json& value_;
};

// A member's value read from the file: scalars at once, objects and arrays only as a rule asks
// for them (and skipped by finish when no rule did).
class ReadMember {
 public:
  // A scalar is read at once and marked consumed, which moves the reader past it. An object or
  // array stays unread, so exactly one of take, keep, forEachMember or finish has to move the
  // reader over it.
  explicit ReadMember(JsonReader& in) : in_(in), kind_(in.peek()) {
    if (kind_ != JsonReader::Kind::object && kind_ != JsonReader::Kind::array) {
      scalar_ = in.scalar();
      consumed_ = true;
    }
  }
  std::string_view typeName() const { return JsonReader::kindName(kind_); }
  bool isNull() const { return kind_ == JsonReader::Kind::null; }
  bool isBoolean() const { return kind_ == JsonReader::Kind::boolean; }
  bool isNumber() const { return kind_ == JsonReader::Kind::number; }
  bool isInteger() const { return scalar_.isInteger(); }
  bool isString() const { return kind_ == JsonReader::Kind::string; }
  bool isObject() const { return kind_ == JsonReader::Kind::object; }
  bool boolean() const { return scalar_.boolean; }
  std::int64_t integer() const { return scalar_.asInteger(); }
  double number() const { return scalar_.asDouble(); }
  std::string_view text() const { return scalar_.text; }
  json take() {
    if (consumed_) return scalar_.toJson();
    consumed_ = true;
    return in_.value();
  }
  // Kept values repeat from item to item (one sphere, a few owners): found by their text.
  KeptJson keep(KeptJsonPool* pool) {
    // A scalar has already left the reader, and without a pool there is nowhere to look up text;
    // both cases build a JSON value. Otherwise the raw text goes to the pool and no value is
    // built.
    if (consumed_ || !pool) return pool ? pool->keep(take()) : KeptJson(take());
    consumed_ = true;
    return pool->keepText(in_.raw());
  }
  template <typename Visit>
  void forEachMember(Visit&& visit) {
    consumed_ = true;
    in_.beginObject();
    std::string_view name;
    while (in_.nextMember(name)) {
      // The name's text lasts only until the value is read.
      const std::string key(name);
      ReadMember value(in_);
      visit(std::string_view(key), value);
      // Skips a value the visitor did not ask for. Without this the reader would still stand
      // before that value when nextMember looks for a name.
      value.finish();
    }
  }
  void finish() {
    if (!consumed_) in_.skip();
    consumed_ = true;
  }

 private:
  JsonReader& in_;
  JsonReader::Kind kind_;
  JsonReader::Scalar scalar_;
  bool consumed_ = false;
};

template <typename Value>
std::int64_t readInteger(std::string_view member, const Value& value, std::int64_t fallback = 0) {
  if (value.isNull()) return fallback;
  if (value.isInteger()) return value.integer();
  if (value.isNumber()) {
    const double number = value.number();
    // The bound lies just under 2^63 (about 9.223e18), because casting a double outside the range
    // of int64 is undefined behaviour.
    if (std::isfinite(number) && std::floor(number) == number && std::fabs(number) < 9.2e18)
      return static_cast<std::int64_t>(number);
  }
  wrongType(member, value.typeName());
}

// Numbers count as flags too: 0 is false and 1 or any other number is true. Null is false, and
// text such as "true" throws.
template <typename Value>
bool readBool(std::string_view member, const Value& value) {
  if (value.isNull()) return false;
  if (value.isBoolean()) return value.boolean();
  if (value.isNumber()) return value.number() != 0.0;
  wrongType(member, value.typeName());
}

template <typename Value>
std::string readText(std::string_view member, const Value& value) {
  if (value.isNull()) return {};
  if (value.isString()) return std::string(value.text());
  wrongType(member, value.typeName());
}

// A null major or minor becomes 0. `extra` starts as a null value and turns into an object at the
// first unknown member, so a version with nothing but major and minor leaves version.extra absent.
template <typename Value>
ResourceVersion readVersion(Value& value) {
  if (!value.isObject()) wrongType("version", value.typeName());
  ResourceVersion version;
  json extra;
  value.forEachMember([&](std::string_view key, auto& member) {
    if (key == "major") {
      version.major = readInteger("version.major", member);
    } else if (key == "minor") {
      version.minor = readInteger("version.minor", member);
    } else {
      extra[std::string(key)] = member.take();
    }
  });
  if (!extra.is_null()) version.extra = KeptJson(std::move(extra));
  return version;
}

KeptJson keep(json value, KeptJsonPool* pool) {
  return pool ? pool->keep(std::move(value)) : KeptJson(std::move(value));
}

// Which members are typed; everything else goes to `extra`.
enum class Member {
  // The order must match kMemberNames, because memberOf casts an index in that table to this enum.
  // `other` has to stay last: its value is the number of names.
  id, parent_id, name, ext, type, size, cloudfile_id, url, version, is_deleted, is_locked,
  isRestricted, hasLockedParents, hasDeletedParents, owner, sphere, created_at, updated_at,
  relativePath, localId, localSize, localModifiedAtNs, localCreatedAtNs, children, other
};

constexpr std::string_view kMemberNames[] = {
    "id", "parent_id", "name", "ext", "type", "size", "cloudfile_id", "url", "version", "is_deleted",
    "is_locked", "isRestricted", "hasLockedParents", "hasDeletedParents", "owner", "sphere", "created_at",
    "updated_at", "relativePath", "localId", "localSize", "localModifiedAtNs", "localCreatedAtNs", "children",
};
// Compares the counts alone. Two names swapped in the table would still compile and would fill
// each other's fields.
static_assert(std::size(kMemberNames) == static_cast<std::size_t>(Member::other));

// Every item of a large store file names each member: found by length first, then by text.
Member memberOf(std::string_view key) {
  // Built once, on the first call. The 18 entries cover lengths 0 to 17, and the longest names,
  // such as hasDeletedParents, have 17 letters; a longer name needs a larger array, or the
  // push_back below would index past its end.
  static const auto byLength = [] {
    std::array<std::vector<Member>, 18> table;
    for (std::size_t i = 0; i < std::size(kMemberNames); ++i)
      table[kMemberNames[i].size()].push_back(static_cast<Member>(i));
    return table;
  }();
  // A key of 18 or more characters cannot be a typed name, and it would be outside the table.
  if (key.size() >= byLength.size()) return Member::other;
  for (const Member member : byLength[key.size()])
    if (kMemberNames[static_cast<std::size_t>(member)] == key) return member;
  return Member::other;
}

// Stores one member in its field, converted by the read functions above. A member that is absent
// never gets here, so its field keeps the default from ResourceNode; a null one may differ from
// that, as `type` shows.
template <typename Value>
void readMember(ResourceNode& node, Member which, std::string_view key, Value& member, json& extra,
                KeptJsonPool* pool) {
  switch (which) {
    case Member::id: node.id = readInteger(key, member); break;
    case Member::parent_id:
      // Null leaves parent_id unset, which ResourceTree takes as an item at the top level.
      if (!member.isNull()) node.parent_id = readInteger(key, member);
      break;
    case Member::name: node.name = readText(key, member); break;
    case Member::ext: node.ext = readText(key, member); break;
    case Member::type:
      // A null type becomes 0, which is none of the named kinds, whereas an absent type stays
      // BOX_FILE. A number outside the enum, such as 9, is not refused here: it is kept by the
      // cast and written back as 9.
      node.type = static_cast<BoxResourceType>(readInteger(key, member, 0));
      break;
    case Member::size: node.size = readInteger(key, member); break;
    case Member::cloudfile_id:
      // Booleans, objects and arrays are refused. What passes is stored as a JSON value, so text
      // "12" and the number 12 stay distinct when written back.
      if (!member.isNull() && !member.isString() && !member.isNumber()) wrongType(key, member.typeName());
      node.cloudfile_id = member.take();
      break;
    case Member::url:
      if (!member.isNull()) node.url = readText(key, member);
      break;
    case Member::version:
      if (!member.isNull()) node.version = readVersion(member);
      break;
    case Member::is_deleted: node.is_deleted = readBool(key, member); break;
    case Member::is_locked: node.is_locked = readBool(key, member); break;
    case Member::isRestricted: node.isRestricted = readBool(key, member); break;
    case Member::hasLockedParents: node.hasLockedParents = readBool(key, member); break;
    case Member::hasDeletedParents: node.hasDeletedParents = readBool(key, member); break;
    case Member::owner: node.owner = member.keep(pool); break;
    case Member::sphere: node.sphere = member.keep(pool); break;
    case Member::created_at: node.created_at = readInteger(key, member); break;
    case Member::updated_at: node.updated_at = readInteger(key, member); break;
    case Member::relativePath: node.relativePath = readText(key, member); break;
    case Member::localId: node.localId = readInteger(key, member); break;
    case Member::localSize: node.localSize = readInteger(key, member); break;
    case Member::localModifiedAtNs: node.localModifiedAtNs = readInteger(key, member); break;
    case Member::localCreatedAtNs: node.localCreatedAtNs = readInteger(key, member); break;
    // Nothing is read here. resourceNodeFromJson builds the children itself, and in
    // readResourceMember the call to finish skips the value if a caller passes this key.
    case Member::children: break;
    case Member::other: {
      if (extra.is_null()) extra = json::object();
      json value = member.take();
      extra[std::string(key)] = std::move(value);
      break;
    }
  }
}

void appendInteger(std::string& out, std::int64_t value) {
  // The longest value, -9223372036854775808, takes 20 characters, so to_chars cannot run out of
  // room and its error code needs no check.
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

// Kept members are the compact text of an object: its members are spliced in after a comma
// (nothing for an absent or empty one).
void appendKeptMembers(std::string& out, const KeptJson& members) {
  // The comma is written without a check, so the object being built must already have a member;
  // both callers have written fixed members by then. Text of two characters or fewer is "" or "{}"
  // and adds nothing. For {"a":1} the output gains ,"a":1 with the outer braces dropped.
  const std::string& text = members.text();
  if (text.size() <= 2 || text.front() != '{') return;
  out += ',';
  out.append(text, 1, text.size() - 2);
}

void appendVersion(std::string& out, const ResourceVersion& version) {
  out += "{\"major\":";
  appendInteger(out, version.major);
  out += ",\"minor\":";
  appendInteger(out, version.minor);
  appendKeptMembers(out, version.extra);
  out += '}';
}

}  // namespace

// Unknown members build up an object's text without its closing brace: after a=1 and b=2, `extra`
// holds {"a":1,"b":2 and finishResource completes it. The same `extra` must therefore be passed
// for each member of one record.
void readResourceMember(ResourceNode& node, std::string_view key, JsonReader& in, std::string& extra,
                        KeptJsonPool& pool) {
  const Member which = memberOf(key);
  if (which == Member::other) {
    // Items repeat the same few such members: kept by their text, never built one by one.
    extra += extra.empty() ? '{' : ',';
    // The key is copied out before raw() moves the reader on, after which its text may be gone.
    appendJsonString(extra, key);
    extra += ':';
    extra += in.raw();
    return;
  }
  // The key's text lasts only until the value is read: errors name the member by our name.
  json unused;
  ReadMember value(in);
  readMember(node, which, kMemberNames[static_cast<std::size_t>(which)], value, unused, &pool);
  value.finish();
}

// Empty text means the record had no unknown members, and node.extra stays absent. Clearing at the
// end lets the caller use the same string for the next record without carrying members over.
void finishResource(ResourceNode& node, std::string& extra, KeptJsonPool& pool) {
  if (extra.empty()) return;
  extra += '}';
  node.extra = pool.keepText(extra);
  extra.clear();
}

// Reads a whole record from a parsed value. A child is read by the same function with the same
// pool, so equal owners and spheres can be shared at every depth.
ResourceNode resourceNodeFromJson(const json& value, KeptJsonPool* pool, bool withChildren) {
  if (!value.is_object()) wrongType("resource", value.type_name());
  ResourceNode node;
  json extra;
  for (const auto& [key, member] : value.items()) {
    // `children` is handled apart because it needs the recursion. With withChildren false it is
    // ignored, not put in `extra`; null counts as no children, and another type that is not an
    // array throws.
    if (key != "children") {
      JsonMember reading(member);
      readMember(node, memberOf(key), key, reading, extra, pool);
    } else if (withChildren && !member.is_null()) {
      if (!member.is_array()) wrongType(key, member.type_name());
      node.children.reserve(member.size());
      for (const auto& child : member) node.children.push_back(resourceNodeFromJson(child, pool));
    }
  }
  if (!extra.is_null()) node.extra = keep(std::move(extra), pool);
  return node;
}

// Writes the members in a fixed order. An unset parent_id or url is written as null, while an
// absent version, owner or sphere is left out altogether.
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
  // Placed after members that are written in every case, so the comma that appendKeptMembers puts
  // in front is right.
  appendKeptMembers(out, node.extra);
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
  // With false there is no `children` member at all, not an empty list; ResourceTree relies on
  // this to add its own list before the closing brace.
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

// Goes through the text so the list of members exists in one place, and so the kept texts become
// real JSON values. It costs a write and a parse; code that needs just the text should call
// appendJson.
json toJson(const ResourceNode& node, bool withChildren) {
  std::string text;
  appendJson(text, node, withChildren);
  return json::parse(text);
}

// nlohmann::json finds this pair by argument lookup, so a node can be assigned to a json value or
// taken out with get. Both include the children, and reading this way uses no pool.
void to_json(json& value, const ResourceNode& node) { value = toJson(node, true); }

void from_json(const json& value, ResourceNode& node) { node = resourceNodeFromJson(value); }

}  // namespace tessary::sync
