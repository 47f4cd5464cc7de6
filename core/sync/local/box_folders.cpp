/*
 * Maps a box's external id to its paths on disk and back, and creates or removes the folders at
 * those paths. Names and storage kinds come from two callbacks that are asked again on each call,
 * so a path follows their current answers. The visible path is built from name and id, while the
 * on-demand path in the cache uses the id alone. The way back from a path tries the ids its folder
 * name could hold and accepts one only if the name rebuilt from it matches.
 */
#include "core/sync/local/box_folders.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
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

// The two roots are kept in opposite forms, and the path builders rely on it: documents_ ends with
// a separator and is joined directly, while cache_ has none and gets one at each join. "/c//"
// becomes "/c"; a lone "/" is kept by the size test.
BoxFolders::BoxFolders(BoxNames names, std::string documentsFolder, BoxStorages storages, std::string cacheFolder)
    : names_(std::move(names)),
      documents_(withSeparator(std::move(documentsFolder))),
      storages_(std::move(storages)),
      cache_(cacheFolder.empty() ? userCacheFolder() : std::move(cacheFolder)) {
  while (cache_.size() > 1 && cache_.back() == kSeparator) cache_.pop_back();
}

BoxFolders::BoxFolders(BoxNames names)
    : BoxFolders(std::move(names), platform::paths::documents_folder().string()) {}

std::string BoxFolders::userCacheFolder() {
  // The base directory rules: a relative value is to be ignored.
  const char* xdg = std::getenv("XDG_CACHE_HOME");
  // An empty value falls back too, since its first character is the terminating NUL and not a
  // separator.
  const std::filesystem::path base = xdg && *xdg == kSeparator ? std::filesystem::path(xdg)
                                                               : platform::paths::home_folder() / ".cache";
  return (base / "tessary-drive").string();
}

// Folds an unknown box and one with an empty name into the same answer. extractExternalId asks
// names_ directly because it has to tell them apart.
std::string BoxFolders::nameOf(const std::string& externalId) const {
  return names_(externalId).value_or(std::string());
}

// Replaces byte for byte, so multi-byte UTF-8 characters stay whole. The result cannot be turned
// back: "a/b" and "a:b" both give "a-b", and only the id added by folderName keeps such boxes
// apart.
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
  // Tested before the id, so a box without state reports that even when its id is malformed.
  if (name.empty()) fail("getBoxPath - Failed to get box state for " + externalId);
  // The id and the name come from the platform: neither may lead the path elsewhere.
  if (!isExternalId(externalId)) fail("getBoxPath - Invalid external id " + externalId);
  // System calls take the path as a C string and would stop at the NUL, acting on a shorter path.
  if (name.find('\0') != std::string::npos) fail("getBoxPath - Invalid box name for " + externalId);
  return std::string(kDriveFolderName) + kSeparator + folderName(externalId, name);
}

std::string BoxFolders::visibleFolder(const std::string& externalId) const {
  return documents_ + getBoxPath(externalId);
}

BoxStorage BoxFolders::storageOf(const std::string& externalId) const {
  return storages_ ? storages_(externalId) : BoxStorage::full;
}

std::string BoxFolders::boxCacheFolder(const std::string& externalId) const {
  // The id comes from the platform and is a whole path component here (in Documents it is only
  // part of one): "." and ".." would name another folder.
  if (!isExternalId(externalId) || externalId == "." || externalId == "..")
    fail("boxCacheFolder - Invalid external id " + externalId);
  return cache_ + kSeparator + externalId;
}

std::string BoxFolders::backingFolder(const std::string& externalId) const {
  return boxCacheFolder(externalId) + kSeparator + "files";
}

std::string BoxFolders::boxFolder(const std::string& externalId) const {
  if (storageOf(externalId) == BoxStorage::onDemand) {
    // A box with no usable name has no folder at all, whichever its storage.
    getBoxPath(externalId);
    return backingFolder(externalId);
  }
  return visibleFolder(externalId);
}

std::string BoxFolders::getAbsoluteEntryPath(const ResourceNode& node) const {
  // relativePath is joined as it stands, so it must begin with a separator: "/a.txt" lands inside
  // the box folder, "a.txt" would extend the folder's own name.
  return visibleFolder(std::string(node.sphereExternalId())) + node.relativePath;
}

std::string BoxFolders::localEntryPath(const ResourceNode& node) const {
  return boxFolder(std::string(node.sphereExternalId())) + node.relativePath;
}

std::string BoxFolders::toLocalPath(const std::string& externalId, const std::string& path) const {
  // For a full box both sides are the same folder, so the path returns without a name lookup. Past
  // this point a box with no usable name makes visibleFolder fail.
  if (storageOf(externalId) != BoxStorage::onDemand) return path;
  const std::string visible = visibleFolder(externalId);
  if (path == visible) return backingFolder(externalId);
  // The separator after the prefix matters: with a visible folder ending in "A (1)", the path "A
  // (1)/x" becomes "files/x" in the cache, while a sibling "A (1)x" is left alone.
  if (path.size() > visible.size() && path.compare(0, visible.size(), visible) == 0 && path[visible.size()] == kSeparator)
    return backingFolder(externalId) + path.substr(visible.size());
  return path;
}

void BoxFolders::createDriveDirectory() const {
  std::error_code error;
  std::filesystem::create_directories(driveFolder(), error);
  if (error) warn("createDriveDirectory: " + fs::os_error_text(error.value()));
}

void BoxFolders::removeDriveDirectory() const {
  std::error_code error;
  // A folder that is already missing is not an error for remove_all, so nothing is logged for it.
  std::filesystem::remove_all(driveFolder(), error);
  if (error) warn("removeDriveDirectory: " + fs::os_error_text(error.value()));
}

void BoxFolders::createBoxDirectory(const std::string& externalId,
                                    const std::optional<platform::LogContext>& log) const {
  // Resolved first, so that a box with no usable name or id fails before anything is created.
  const std::string path = boxFolder(externalId);
  platform::Logger(platform::LogKind::info, "createBoxDirectory", log)("Creating box directory", path);
  if (storageOf(externalId) == BoxStorage::onDemand) {
    // The mount point: it may be there already (the box was full, or mounted before).
    const std::string visible = visibleFolder(externalId);
    if (::mkdir(visible.c_str(), 0777) != 0 && errno != EEXIST) throw fs::OsError(errno, "createBoxDirectory", visible);
    // The cache is private to the user, as the files it holds may be.
    std::error_code error;
    // Stops one level above the backing folder, which the final mkdir makes for itself.
    std::filesystem::create_directories(boxCacheFolder(externalId), error);
    if (error) throw fs::OsError(error.value(), "createBoxDirectory", boxCacheFolder(externalId));
    ::chmod(cache_.c_str(), 0700);
  }
  // Unlike the mount point above, a folder already here is a failure, for both kinds of storage.
  if (::mkdir(path.c_str(), 0777) != 0) throw fs::OsError(errno, "createBoxDirectory", path);
}

void BoxFolders::removeBoxDirectory(const std::string& externalId,
                                    const std::optional<platform::LogContext>& log) const {
  const std::string name = nameOf(externalId);
  if (name.empty()) fail("Failed to get state for " + externalId);
  const std::string path = boxFolder(externalId);
  struct stat info {};
  // remove_all reports no error for a missing path, so this call is what makes a missing folder a
  // failure.
  if (::lstat(path.c_str(), &info) != 0) throw fs::OsError(errno, "removeBoxDirectory", path);
  const bool onDemand = storageOf(externalId) == BoxStorage::onDemand;
  // An on-demand box's fetched contents go with its files.
  const std::string removed = onDemand ? boxCacheFolder(externalId) : path;
  std::error_code error;
  std::filesystem::remove_all(removed, error);
  if (error) throw fs::OsError(error.value(), "removeBoxDirectory", removed);
  // The mount point, once unmounted, is an empty folder; one that is not empty is left.
  if (onDemand) ::rmdir(visibleFolder(externalId).c_str());
  platform::Logger(platform::LogKind::info, "removeBoxDirectory", log)(nlohmann::json{{"path", path}});
}

// Looks at the engine's side of the box, so for an on-demand box the answer concerns the backing
// folder and not the mount point. An unknown or nameless box counts as having no folder.
bool BoxFolders::boxDirectoryExists(const std::string& externalId) const {
  std::string path;
  try {
    path = boxFolder(externalId);
  } catch (const Failure&) {
    return false;
  }
  // opendir also fails for a plain file or a folder the user may not read, and both then count as
  // absent.
  DIR* dir = ::opendir(path.c_str());
  if (!dir) return false;
  ::closedir(dir);
  return true;
}

bool BoxFolders::isDrivePath(const std::string& path) const {
  if (path.empty() || path.front() != kSeparator) fail(path + " is not an absolute path");
  // Compared as text, so the drive folder written with a final separator does not match.
  return path == driveFolder();
}

std::string BoxFolders::extractExternalId(const std::string& path) const {
  const std::string prefix = driveFolder() + kSeparator;
  if (!path.starts_with(prefix)) fail("Invalid path");
  const auto end = path.find(kSeparator, prefix.size());
  // Keeps just the first component below the drive folder: "A (1)/x.txt" gives "A (1)".
  const std::string component = path.substr(prefix.size(), end == std::string::npos ? std::string::npos : end - prefix.size());

  // The component ends with " (<external id>)"; an id may itself hold " (", so every such
  // place is tried from the end, and only the box whose folder has exactly that name is taken.
  std::optional<std::string> firstTried;
  if (!component.empty() && component.back() == ')') {
    // The search ends at position 0 because open - 1 would wrap round to npos there and start
    // again from the end.
    for (auto open = component.rfind(" ("); open != std::string::npos;
         open = open == 0 ? std::string::npos : component.rfind(" (", open - 1)) {
      // The 3 stands for " (" and the final ")". In "A (b) (7)", 9 bytes long, the last " (" is at
      // 5 and gives 1 byte from 7, "7"; the next is at 1 and gives 5 bytes from 3, "b) (7".
      const std::string externalId = component.substr(open + 2, component.size() - open - 3);
      if (!isExternalId(externalId)) continue;
      if (!firstTried) firstTried = externalId;
      const std::optional<std::string> name = names_(externalId);
      // The name is sanitized again for the comparison, so a folder still carrying a box's former
      // name is not taken for it.
      if (name && folderName(externalId, *name) == component) return externalId;
    }
  }
  // The failures go from no well-formed id at all, to the rightmost one being unknown, to a known
  // box whose folder is named differently.
  if (!firstTried) fail("Failed to extract externalId from " + path);
  if (!names_(*firstTried)) fail("No box state matching " + *firstTried + " from " + path);
  fail("No box state matching from " + path);
}

}  // namespace tessary::sync
