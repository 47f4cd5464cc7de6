#include "core/sync/local/box_folders.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

#include "core/fs/os_error.hpp"
#include "core/platform/log.hpp"
#include "core/platform/paths.hpp"
#include "core/sync/model/engine_error.hpp"
#include "core/sync/local/safe_path.hpp"

namespace tessary::sync {

namespace {

std::string withSeparator(std::string folder) {
  if (folder.empty() || folder.back() != kSeparator) folder += kSeparator;
  return folder;
}

void warn(const std::string& message) {
  platform::log::write(platform::log::Level::warn, "app::sync::local::box_folders", message);
}

}  // namespace

BoxFolders::BoxFolders(BoxNames names, std::string documentsFolder)
    : names_(std::move(names)), documents_(withSeparator(std::move(documentsFolder))) {}

BoxFolders::BoxFolders(BoxNames names)
    : BoxFolders(std::move(names), platform::paths::documents_folder().string()) {}

std::string BoxFolders::nameOf(const std::string& externalId) const {
  return names_(externalId).value_or(std::string());
}

std::string BoxFolders::sanitizeName(std::string_view name) {
  std::string result(name);
  for (char& c : result) {
    switch (c) {
      case '\\': case '/': case ':': case '*': case '?': case '|': case '<': case '>': case '"':
        c = '-';
        break;
      default: break;
    }
  }
  return result;
}

std::string BoxFolders::driveFolder() const { return documents_ + std::string(kDriveFolderName); }

std::string BoxFolders::folderName(const std::string& externalId, const std::string& name) const {
  return sanitizeName(name) + " (" + externalId + ")";
}

std::string BoxFolders::getBoxPath(const std::string& externalId) const {
  const std::string name = nameOf(externalId);
  if (name.empty()) fail("getBoxPath - Failed to get box state for " + externalId);
  // The id and the name come from the platform: neither may lead the path elsewhere.
  if (!isExternalId(externalId)) fail("getBoxPath - Invalid external id " + externalId);
  if (name.find('\0') != std::string::npos) fail("getBoxPath - Invalid box name for " + externalId);
  return std::string(kDriveFolderName) + kSeparator + folderName(externalId, name);
}

std::string BoxFolders::boxFolder(const std::string& externalId) const {
  return documents_ + getBoxPath(externalId);
}

std::string BoxFolders::getAbsoluteEntryPath(const ResourceNode& node) const {
  return boxFolder(std::string(node.sphereExternalId())) + node.relativePath;
}

void BoxFolders::createDriveDirectory() const {
  std::error_code error;
  std::filesystem::create_directories(driveFolder(), error);
  if (error) warn("createDriveDirectory: " + fs::os_error_text(error.value()));
}

void BoxFolders::removeDriveDirectory() const {
  std::error_code error;
  std::filesystem::remove_all(driveFolder(), error);
  if (error) warn("removeDriveDirectory: " + fs::os_error_text(error.value()));
}

void BoxFolders::createBoxDirectory(const std::string& externalId,
                                    const std::optional<platform::LogContext>& log) const {
  const std::string path = boxFolder(externalId);
  platform::Logger(platform::LogKind::info, "createBoxDirectory", log)("Creating box directory", path);
  if (::mkdir(path.c_str(), 0777) != 0) throw fs::OsError(errno, "createBoxDirectory", path);
}

void BoxFolders::removeBoxDirectory(const std::string& externalId,
                                    const std::optional<platform::LogContext>& log) const {
  const std::string name = nameOf(externalId);
  if (name.empty()) fail("Failed to get state for " + externalId);
  const std::string path = boxFolder(externalId);
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) throw fs::OsError(errno, "removeBoxDirectory", path);
  std::error_code error;
  std::filesystem::remove_all(path, error);
  if (error) throw fs::OsError(error.value(), "removeBoxDirectory", path);
  platform::Logger(platform::LogKind::info, "removeBoxDirectory", log)(nlohmann::json{{"path", path}});
}

bool BoxFolders::boxDirectoryExists(const std::string& externalId) const {
  std::string path;
  try {
    path = boxFolder(externalId);
  } catch (const Failure&) {
    return false;
  }
  DIR* dir = ::opendir(path.c_str());
  if (!dir) return false;
  ::closedir(dir);
  return true;
}

bool BoxFolders::isDrivePath(const std::string& path) const {
  if (path.empty() || path.front() != kSeparator) fail(path + " is not an absolute path");
  return path == driveFolder();
}

std::string BoxFolders::extractExternalId(const std::string& path) const {
  const std::string prefix = driveFolder() + kSeparator;
  if (!path.starts_with(prefix)) fail("Invalid path");
  const auto end = path.find(kSeparator, prefix.size());
  const std::string component = path.substr(prefix.size(), end == std::string::npos ? std::string::npos : end - prefix.size());

  // The component ends with " (<external id>)"; an id may itself hold " (", so every such
  // place is tried from the end, and only the box whose folder has exactly that name is taken.
  std::optional<std::string> firstTried;
  if (!component.empty() && component.back() == ')') {
    for (auto open = component.rfind(" ("); open != std::string::npos;
         open = open == 0 ? std::string::npos : component.rfind(" (", open - 1)) {
      const std::string externalId = component.substr(open + 2, component.size() - open - 3);
      if (!isExternalId(externalId)) continue;
      if (!firstTried) firstTried = externalId;
      const std::optional<std::string> name = names_(externalId);
      if (name && folderName(externalId, *name) == component) return externalId;
    }
  }
  if (!firstTried) fail("Failed to extract externalId from " + path);
  if (!names_(*firstTried)) fail("No box state matching " + *firstTried + " from " + path);
  fail("No box state matching from " + path);
}

}  // namespace tessary::sync
