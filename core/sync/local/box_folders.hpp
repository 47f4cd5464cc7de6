#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/platform/logger.hpp"
#include "core/sync/model/resource_node.hpp"

namespace tessary::sync {

// Where boxes live on disk: Documents / "Tessary Drive" / "<sphere name> (<external id>)" /
// the item's relative path. Paths are texts, byte for byte as the file system has them.
class BoxFolders {
 public:
  // The name of a box (its sphere's), or nothing when the box is not known. The folders are
  // handed the names rather than reading the kept state.
  using BoxNames = std::function<std::optional<std::string>(const std::string& externalId)>;

  // `documentsFolder` is absolute; a final separator is added when missing.
  BoxFolders(BoxNames names, std::string documentsFolder);
  // The user's Documents folder.
  explicit BoxFolders(BoxNames names);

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
  // Absolute box folder, without a final separator.
  std::string boxFolder(const std::string& externalId) const;
  // Documents + box folder + relativePath (no safety check: for showing and opening).
  std::string getAbsoluteEntryPath(const ResourceNode& node) const;

  // Creates the drive folder with missing parents; a failure is logged and ignored.
  void createDriveDirectory() const;
  // Removes the drive folder and everything in it; a failure is logged and ignored.
  void removeDriveDirectory() const;
  // Creates the box folder (its parent must exist); a failure reaches the caller.
  void createBoxDirectory(const std::string& externalId,
                          const std::optional<platform::LogContext>& log = std::nullopt) const;
  // Removes the box folder with its contents; a missing folder or name is a failure.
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
};

}  // namespace tessary::sync
