/*
 * Turns sync actions into platform requests and the answers into nodes or plain JSON. The body
 * builders fix which fields are sent and in what form; sendOrdered sends such a body with its keys
 * in that order, while plain reads go through the API client. Single items come back through
 * receivedResource, so their names share one Unicode form. Creating an item has its own recovery
 * for a lost answer, and uploads and downloads carry a hook that lets a running transfer be
 * interrupted. Settings are asked for again at each use rather than kept.
 */
#include "core/sync/remote/remote_resources.hpp"

#include "core/platform/download_client.hpp"
#include "core/platform/http_error.hpp"
#include "core/platform/request.hpp"
#include "core/sync/model/engine_error.hpp"
#include "core/sync/model/platform_names.hpp"
#include "core/sync/model/unicode_nfd.hpp"
#include "core/sync/model/resource_node_json.hpp"
#include "core/sync/ondemand/placeholder_checks.hpp"

namespace tessary::sync {

using nlohmann::json;
using nlohmann::ordered_json;
using platform::CallContext;

namespace {

// An item without a parent is sent as parent 0 by the bodies that change an existing item;
// creationBody leaves the field out instead.
json parentNumber(std::optional<std::int64_t> parentId) { return parentId.value_or(0); }

// The content identifier as decimal text, whatever form the upload answered it in.
json cloudfileText(const json& cloudfileId) {
  if (cloudfileId.is_number_integer()) return std::to_string(cloudfileId.get<std::int64_t>());
  if (cloudfileId.is_number_unsigned()) return std::to_string(cloudfileId.get<std::uint64_t>());
  return cloudfileId;  // already text, or null
}

// The external id becomes part of a request path: it must not be able to change which path.
std::string boxPath(const std::string& externalId) {
  // The check comes before the encoding, so an identifier that fails it stops the call before a
  // request is sent.
  if (!isExternalId(externalId)) fail("Invalid box identifier", {{"externalId", externalId}});
  return pathSegment(externalId);
}

// A null result counts as none, so callers that pass this test can read "result" with at() without
// a missing key.
bool hasResult(const json& answer) {
  if (!answer.is_object()) return false;
  const auto result = answer.find("result");
  return result != answer.end() && !result->is_null();
}

}  // namespace

// Percent-encodes the bytes outside ASCII letters, digits, "-", "_" and "~". The dot is encoded
// too, so "a.b/c" becomes "a%2Eb%2Fc" and cannot form a "." or ".." path step.
std::string pathSegment(const std::string& externalId) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  // A byte takes three characters at most, so the text does not need to grow again.
  out.reserve(externalId.size() * 3);
  for (const char c : externalId) {
    // A plain char may be signed: without the cast, a byte such as 0xE9 could be negative and
    // index outside the hex table. As unsigned it gives 14 and 9, hence "%E9".
    const auto byte = static_cast<unsigned char>(c);
    const bool plain = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') ||
                       byte == '-' || byte == '_' || byte == '~';
    if (plain) {
      out += c;
    } else {
      out += '%';
      out += hex[byte >> 4];
      out += hex[byte & 0x0f];
    }
  }
  return out;
}

// createdBy reads this body back to recognise the item, so the two must agree: the parent is
// decimal text and absent at the root, and the content identifier is text and present for files
// alone.
ordered_json creationBody(const ResourceNode& node) {
  ordered_json body = ordered_json::object();
  body["ext"] = node.ext;
  body["name"] = node.name;
  body["type"] = static_cast<int>(node.type);
  if (node.parent_id) body["parent_id"] = std::to_string(*node.parent_id);
  if (!node.isDir()) {
    body["url"] = node.url ? ordered_json(*node.url) : ordered_json(nullptr);
    body["cloudfile_id"] = ordered_json(cloudfileText(node.cloudfile_id));
  }
  return body;
}

// Deletion is expressed as a change of the item's fields, with the flag set, and still names the
// parent.
ordered_json deletionBody(std::optional<std::int64_t> parentId) {
  ordered_json body = ordered_json::object();
  body["parent_id"] = ordered_json(parentNumber(parentId));
  body["is_deleted"] = true;
  return body;
}

ordered_json moveBody(std::optional<std::int64_t> parentId, const std::string& name) {
  ordered_json body = ordered_json::object();
  body["parent_id"] = ordered_json(parentNumber(parentId));
  body["name"] = name;
  return body;
}

// The content identifier goes out in the form it was given, without the conversion to text that
// creationBody applies.
ordered_json contentBody(std::optional<std::int64_t> parentId, const json& cloudfileId) {
  ordered_json body = ordered_json::object();
  body["parent_id"] = ordered_json(parentNumber(parentId));
  body["cloudfile_id"] = ordered_json(cloudfileId);
  return body;
}

// Names are put in NFD so that the same accented name compares equal whichever form the platform
// sent. Without a pool, the repeated JSON members are shared through a process-wide store instead.
ResourceNode receivedResource(const json& value, KeptJsonPool* pool) {
  ResourceNode node = resourceNodeFromJson(value, pool, false);
  node.name = toNfd(node.name);
  if (pool == nullptr) {
    // An item received alone keeps the sphere, the owner and mostly the other members every
    // other item has too.
    static SharedKeptJson* shared = new SharedKeptJson();  // left to the process's end, like its users
    node.owner = shared->share(node.owner);
    node.sphere = shared->share(node.sphere);
    node.extra = shared->share(node.extra);
  }
  return node;
}

// Works on raw JSON before a node is built, and answers false for a missing type or one that is
// not an integer, such as "2" in quotes.
bool isSyncableItem(const json& item) noexcept {
  if (!item.is_object()) return false;
  const auto type = item.find("type");
  if (type == item.end() || !type->is_number_integer()) return false;
  const auto value = type->get<std::int64_t>();
  // The range is tested before the cast, so isSyncable receives a value from 1 to 3.
  return value >= 1 && value <= 3 && isSyncable(static_cast<BoxResourceType>(value));
}

RemoteResources::RemoteResources() : RemoteResources(&platform::ApiSettings::from_environment) {}

RemoteResources::RemoteResources(SettingsSource settings) : settings_(std::move(settings)) {}

platform::ApiClient RemoteResources::client(const CallContext& context) const {
  // Read in its own statement because the language does not fix the order in which arguments are
  // evaluated; inside the call below, the settings could be read first.
  const std::string& token = platform::bearer_token(context);  // AuthenticationError first
  return platform::ApiClient(settings_(), token);
}

json RemoteResources::sendOrdered(const CallContext& context, const std::string& method,
                                  const std::string& path, const ordered_json& body, bool freshConnection) const {
  const platform::ApiClient api = client(context);
  platform::HttpRequest request;
  request.method = method;
  request.fresh_connection = freshConnection;
  request.url = api.apiBaseUrl() + path;
  request.headers = api.headers();
  // Compact output with non-ASCII text kept as it is. Invalid UTF-8, which a local file name can
  // hold, is replaced by U+FFFD; the default handler would throw instead.
  request.body = body.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
  const platform::HttpResponse response = settings_().http().send(request);
  return platform::read_envelope(response.status, response.body);
}

json RemoteResources::getBoxResources(const std::string& externalId, const CallContext& context) const {
  return client(context).get("/spheres/" + boxPath(externalId) + "/boxresources");
}

json RemoteResources::getChildren(std::int64_t folderId, const CallContext& context) const {
  return client(context).get("/boxresources/" + std::to_string(folderId) + "/children");
}

ResourceNode RemoteResources::get(std::int64_t id, const CallContext& context) const {
  return receivedResource(client(context).get("/boxresources/" + std::to_string(id)));
}

// Creating is not repeatable without risk of a duplicate, so the second POST happens only after a
// failure on a reused connection and a look that found nothing. If that look itself fails, its
// error reaches the caller and nothing is sent again.
ResourceNode RemoteResources::postBoxResources(const std::string& externalId, const ordered_json& body,
                                               const CallContext& context) const {
  const std::string path = "/spheres/" + boxPath(externalId) + "/boxresources";
  try {
    return receivedResource(sendOrdered(context, "POST", path, body));
  } catch (const platform::HttpError& failure) {
    // Sent on a kept connection that closed before any answer: the platform may or may not
    // have made the item. Look before asking again.
    if (!failure.data().is_object() || failure.data().value("reused", false) != true) throw;
    if (std::optional<ResourceNode> made = createdBy(externalId, body, context)) return std::move(*made);
    // Asks for a fresh connection so that the same kind of stale one is not met again. This is the
    // last try: its failure goes to the caller.
    return receivedResource(sendOrdered(context, "POST", path, body, true));
  }
}

// Looks for the item a lost answer may have announced, in the parent's children or, without a
// parent, in the box's listing. The first live child with the same name, extension and type is
// taken; for a file the content identifier must match too, compared as text so that 42 and "42"
// are equal. An empty return makes the caller post again.
std::optional<ResourceNode> RemoteResources::createdBy(const std::string& externalId, const ordered_json& body,
                                                       const CallContext& context) const {
  std::optional<std::int64_t> parent;
  if (const auto found = body.find("parent_id"); found != body.end() && found->is_string()) {
    try {
      parent = std::stoll(found->get<std::string>());
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }
  const json listing = parent ? getChildren(*parent, context) : getBoxResources(externalId, context);
  // An answer that is not an object gives end(), which the next line treats like a missing list.
  const auto children = listing.is_object() ? listing.find("children") : listing.end();
  if (children == listing.end() || !children->is_array()) return std::nullopt;
  // Copied to the plain json type so that its values can be compared with those of the listing.
  const json sent = json(body);
  for (const json& child : *children) {
    if (!child.is_object() || child.value("is_deleted", false) == true) continue;
    // A field missing on one side and null on the other compares equal, since the default is null.
    if (child.value("name", json()) != sent.value("name", json()) || child.value("ext", json()) != sent.value("ext", json()) ||
        child.value("type", json()) != sent.value("type", json()))
      continue;
    // A file is the one made from this content; a folder of that name is the folder.
    if (sent.contains("cloudfile_id") && cloudfileText(child.value("cloudfile_id", json())) != sent["cloudfile_id"]) continue;
    return receivedResource(child);
  }
  return std::nullopt;
}

// Unlike a creation, a failed update is not looked up or sent again here: the error goes to the
// caller.
ResourceNode RemoteResources::update(std::int64_t id, const ordered_json& body, const CallContext& context) const {
  return receivedResource(sendOrdered(context, "PUT", "/boxresources/" + std::to_string(id), body));
}

json RemoteResources::postUploadBoxResource(const ResourceNode& resource, const UploadFileData& file,
                                            const CallContext& context) const {
  // Every upload of a file's content goes through here or createVersion: a placeholder never
  // goes up as the file's bytes.
  refusePlaceholder(file.filePath, resource.id);
  const platform::ApiClient api = client(context);
  platform::request::UploadBoxResource args;
  args.url = api.apiBaseUrl() + "/upload/box_resource";
  args.filepath = file.filePath;
  args.filename = file.fileName;
  args.sphereid = file.sphereId;
  // An upload without a parent sends empty text here, not the 0 used in the JSON bodies.
  args.parentid = file.parentId ? std::to_string(*file.parentId) : std::string();
  args.headers = api.headers();
  args.interruption = transferInterruption(file.sphereId);
  const json answer = json(platform::request::upload_box_resource(args, settings_().http()));
  if (!hasResult(answer)) {
    throw ApiError("Failed to create resource content remotely",
                   {{"resource", toJson(resource, false)}, {"callee", "uploadBoxResource"}});
  }
  return answer.at("result");
}

// Adds content to an existing item, named by its id in the path, with the version numbers sent as
// text. The interruption hook takes its box from the resource, where postUploadBoxResource takes
// it from the file data.
json RemoteResources::createVersion(const ResourceNode& resource, const VersionFileData& file,
                                    const CallContext& context) const {
  refusePlaceholder(file.filePath, resource.id);
  const platform::ApiClient api = client(context);
  platform::request::CreateBoxResourceVersion args;
  args.url = api.apiBaseUrl() + "/boxresources/" + std::to_string(resource.id) + "/versions";
  args.filepath = file.filePath;
  args.filename = file.fileName;
  args.major = std::to_string(file.major);
  args.minor = std::to_string(file.minor);
  args.headers = api.headers();
  args.interruption = transferInterruption(std::string(resource.sphereExternalId()));
  const json answer = json(platform::request::create_box_resource_version(args, settings_().http()));
  // An answer without a result is treated as a failure even though the request itself raised none.
  if (!hasResult(answer)) {
    throw ApiError("Failed to create box resource version remotely",
                   {{"resource", toJson(resource, false)}, {"callee", "createVersion"}});
  }
  return answer.at("result");
}

json RemoteResources::getSpheresRights(const std::string& externalId, const CallContext& context) const {
  return client(context).get("/me/spheres/" + boxPath(externalId) + "/rights");
}

json RemoteResources::getSphereOptions(const std::string& externalId, const CallContext& context) const {
  return client(context).get("/sphere/getOptions", {{"external_id", externalId}});
}

// The token is read before the URL is looked at, so a missing sign-in is reported even for an item
// with nothing to download. No URL gives an empty return and leaves the destination untouched.
std::optional<std::uint64_t> RemoteResources::getAttachment(const std::optional<std::string>& url,
                                                            const std::filesystem::path& destination,
                                                            const CallContext& context,
                                                            const std::string& externalId) const {
  const std::string& token = platform::bearer_token(context);
  if (!url) return std::nullopt;
  const platform::DownloadClient download(token, settings_().http());
  return download.get(*url, destination, transferInterruption(externalId));
}

// Gives an empty function when no check is set or the box is unknown. Otherwise the check and the
// identifier are captured by value, so the hook does not depend on this object or on the caller's
// string staying alive.
std::function<void()> RemoteResources::transferInterruption(const std::string& externalId) const {
  if (!transferCheck_ || externalId.empty()) return {};
  return [check = transferCheck_, externalId] { check(externalId); };
}

}  // namespace tessary::sync
