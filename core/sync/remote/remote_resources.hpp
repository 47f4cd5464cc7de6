#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "core/platform/api_client.hpp"
#include "core/platform/call_context.hpp"
#include "core/sync/model/resource_node.hpp"

namespace tessary::sync {

// What the upload of a new file's content sends besides the bytes.
struct UploadFileData {
  std::string filePath;  // absolute path of the local file
  std::string sphereId;  // the box's external id
  std::string fileName;  // name with extension
  std::optional<std::int64_t> parentId;  // parent folder; none at the top of the box
};

// What a new version of a versioned file sends besides the bytes.
struct VersionFileData {
  std::string filePath;
  std::string fileName;
  std::int64_t major = 0;
  std::int64_t minor = 0;
};

// Request bodies. Member order is part of what the platform receives, hence ordered JSON.
// Creation: {ext, name, type, parent_id (decimal text; left out at the top)}, then for anything
// but a folder {url, cloudfile_id (decimal text)} from the node's upload fields.
nlohmann::ordered_json creationBody(const ResourceNode& node);
// Changes: parent_id a number, 0 for the top of the box.
nlohmann::ordered_json deletionBody(std::optional<std::int64_t> parentId);
nlohmann::ordered_json moveBody(std::optional<std::int64_t> parentId, const std::string& name);
// The content identifier as the upload answered it (number or text).
nlohmann::ordered_json contentBody(std::optional<std::int64_t> parentId, const nlohmann::json& cloudfileId);

// A platform resource as the engine keeps it: every member kept, the name in form D.
ResourceNode receivedResource(const nlohmann::json& json, KeptJsonPool* pool = nullptr);
// Whether a listed item is a file, draft or folder; links are dropped before anything reads them.
bool isSyncableItem(const nlohmann::json& item) noexcept;

// The resource calls of the sync engine. Each call checks the context's access token first
// (AuthenticationError, nothing sent), then makes a new client with it. Failures of the client
// reach the caller unchanged. Safe to use from several threads at once.
class RemoteResources {
 public:
  using SettingsSource = std::function<platform::ApiSettings()>;

  // The program's: settings read from the environment at each call.
  RemoteResources();
  // Tests and tools point the calls elsewhere.
  explicit RemoteResources(SettingsSource settings);

  // The answers as the platform gave them (`children` absent means empty).
  nlohmann::json getBoxResources(const std::string& externalId, const platform::CallContext& context) const;
  nlohmann::json getChildren(std::int64_t folderId, const platform::CallContext& context) const;
  ResourceNode get(std::int64_t id, const platform::CallContext& context) const;
  // A creation is never made twice: when the kept connection closes under the request, the
  // parent's listing is read first and an item the request made is taken as the answer;
  // only when there is none is the request sent again, on a new connection.
  ResourceNode postBoxResources(const std::string& externalId, const nlohmann::ordered_json& body,
                                const platform::CallContext& context) const;
  ResourceNode update(std::int64_t id, const nlohmann::ordered_json& body,
                      const platform::CallContext& context) const;

  // The upload answer's `result` ({id, url, ...}); ApiError "Failed to create resource content
  // remotely" {resource, callee "uploadBoxResource"} when the answer has none (a refusal).
  nlohmann::json postUploadBoxResource(const ResourceNode& resource, const UploadFileData& file,
                                       const platform::CallContext& context) const;
  // The new version object; ApiError "Failed to create box resource version remotely"
  // {resource, callee "createVersion"} when the answer has no `result`.
  nlohmann::json createVersion(const ResourceNode& resource, const VersionFileData& file,
                               const platform::CallContext& context) const;

  nlohmann::json getSpheresRights(const std::string& externalId, const platform::CallContext& context) const;
  nlohmann::json getSphereOptions(const std::string& externalId, const platform::CallContext& context) const;

  // Streams the content at `url` into `destination` (a temporary name the caller renames into
  // place) and gives the number of bytes; nothing, and no request, when `url` is null. Failures
  // are the DownloadClient's ("Failed to fetch: <url>", "Data is empty: <url>"). Given the
  // box's id, the download is stopped by that box's transfer check.
  std::optional<std::uint64_t> getAttachment(const std::optional<std::string>& url,
                                             const std::filesystem::path& destination,
                                             const platform::CallContext& context,
                                             const std::string& externalId = {}) const;

  // Asked a few times a second while content of a box moves (uploads, versions, downloads
  // given their box); what it throws stops the transfer and reaches the caller. The engine
  // hands it its cancellation check, so switching a box off stops a transfer under way.
  using TransferCheck = std::function<void(const std::string& externalId)>;
  void checkTransfersWith(TransferCheck check) { transferCheck_ = std::move(check); }

 private:
  platform::ApiClient client(const platform::CallContext& context) const;
  // A JSON request whose body keeps its member order.
  nlohmann::json sendOrdered(const platform::CallContext& context, const std::string& method,
                             const std::string& path, const nlohmann::ordered_json& body,
                             bool freshConnection = false) const;
  // The live item of the creation `body` in its parent's listing, if the platform has it.
  std::optional<ResourceNode> createdBy(const std::string& externalId, const nlohmann::ordered_json& body,
                                        const platform::CallContext& context) const;

  std::function<void()> transferInterruption(const std::string& externalId) const;

  SettingsSource settings_;
  TransferCheck transferCheck_;
};

// An external id as one segment of a request path: every byte but letters, digits, "-", "_"
// and "~" percent-encoded, so no id can change which path is asked (a "/", a "..", a "?").
std::string pathSegment(const std::string& externalId);

}  // namespace tessary::sync
