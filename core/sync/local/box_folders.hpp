#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/platform/logger.hpp"
#include "core/sync/model/box_storage.hpp"
#include "core/sync/model/resource_node.hpp"

namespace tessary::sync {

// Where boxes live on disk: Documents / "Tessary Drive" / "<sphere name> (<external id>)" /
// the item's relative path. Paths are texts, byte for byte as the file system has them.
//
// The box folder is what the user sees. The engine's local side of a box (what it scans,
// writes and records: boxFolder) is that same folder for a full box; for an on-demand box it is
// the box's backing folder in the cache (<cache folder>/<external id>/files), which the mount
// over the visible folder passes every call through to.
class BoxFolders {
 public:
  // The name of a box (its sphere's), or nothing when the box is not known. The folders are
  // handed the names rather than reading the kept state.
  using BoxNames = std::function<std::optional<std::string>(const std::string& externalId)>;
  // Where a box's files are kept; a box not known is full.
  using BoxStorages = std::function<BoxStorage(const std::string& externalId)>;

  // `documentsFolder` is absolute; a final separator is added when missing. Without storages
  // every box is full; without a cache folder the user's (userCacheFolder) is used.
  BoxFolders(BoxNames names, std::string documentsFolder, BoxStorages storages = {}, std::string cacheFolder = {});
  // The user's Documents folder.
  explicit BoxFolders(BoxNames names);

  // $XDG_CACHE_HOME (else ~/.cache) / "tessary-drive", read at each call.
  static std::string userCacheFolder();

  static constexpr std::string_view kDriveFolderName = "Tessary Drive";

  // Each of \ / : * ? | < > " becomes "-".
  static std::string sanitizeName(std::string_view name);

  const std::string& documentsFolder() const noexcept { return documents_; }
  // Documents + "Tessary Drive", without a final separator.
  std::string driveFolder() const;
  // "Tessary Drive/<sanitized name> (<external id>)", relative to the Documents folder. Fails
  // with "getBoxPath - Failed to get box state for <id>" when the box has no state or no
  // name; a malformed external id or a name with NUL fails too (never a path).
  std::string getBoxPath(const std::string& externalId) const;
  // The engine's local side of the box, without a final separator: the visible folder of a
  // full box, the backing folder of an on-demand box.
  std::string boxFolder(const std::string& externalId) const;
  // Documents + getBoxPath: what the user opens (the mount point of an on-demand box).
  std::string visibleFolder(const std::string& externalId) const;
  BoxStorage storageOf(const std::string& externalId) const;
  // The cache folder of every on-demand box, without a final separator.
  const std::string& cacheFolder() const noexcept { return cache_; }
  // cacheFolder / <external id>: the box's backing folder and the contents fetched for it.
  std::string boxCacheFolder(const std::string& externalId) const;
  // boxCacheFolder / "files", whatever the box's storage now (a switch moves items to it).
  std::string backingFolder(const std::string& externalId) const;
  // visibleFolder + relativePath (no safety check: for showing and opening).
  std::string getAbsoluteEntryPath(const ResourceNode& node) const;
  // boxFolder + relativePath (no safety check): where the engine reads an item's bytes.
  std::string localEntryPath(const ResourceNode& node) const;
  // A path the watcher reports (below the visible folder) or a local path, as the engine's
  // local path of the same item; a path outside both is returned as it is.
  std::string toLocalPath(const std::string& externalId, const std::string& path) const;

  // Creates the drive folder with missing parents; a failure is logged and ignored.
  void createDriveDirectory() const;
  // Removes the drive folder and everything in it; a failure is logged and ignored.
  void removeDriveDirectory() const;
  // Creates the box folder (its parent must exist); for an on-demand box the backing folder with
  // its missing parents too (the box folder is then the mount point). A failure reaches the
  // caller.
  void createBoxDirectory(const std::string& externalId,
                          const std::optional<platform::LogContext>& log = std::nullopt) const;
  // Removes the box folder with its contents; a missing folder or name is a failure. For an
  // on-demand box (unmounted first by the caller) the box's cache folder goes with its backing
  // folder, and the empty mount point after it.
  void removeBoxDirectory(const std::string& externalId,
                          const std::optional<platform::LogContext>& log = std::nullopt) const;
  bool boxDirectoryExists(const std::string& externalId) const;

  // Whether an absolute path is the drive folder itself; fails for a relative path.
  bool isDrivePath(const std::string& path) const;
  // The box whose folder holds `path` (see the failures in the .cpp).
  std::string extractExternalId(const std::string& path) const;

 private:
  std::string folderName(const std::string& externalId, const std::string& name) const;

  std::string nameOf(const std::string& externalId) const;  // "" when unknown

  BoxNames names_;
  std::string documents_;
  BoxStorages storages_;
  std::string cache_;
};

}  // namespace tessary::sync
