/*
 * Decides whether the item on disk is still the copy that a record describes. compareWithRecord
 * finds the box folder and calls compareAt, which checks a file by its metadata and a folder
 * through contentsAsRecorded, which in turn calls compareAt for the entries it finds; the first
 * difference ends the walk. compareItemWithRecord takes an absolute path and looks at that item
 * alone. Both get their metadata from lstat, so a link is seen as a link and counts as changed.
 */
#include "core/sync/local/recorded_copy.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <string_view>
#include <unordered_map>

#include "core/sync/local/ignored_paths.hpp"
#include "core/sync/local/safe_path.hpp"
#include "core/sync/model/resource_node_json.hpp"
#include "core/sync/model/unicode_nfd.hpp"
#include "core/sync/ondemand/placeholder.hpp"

namespace tessary::sync {

namespace {

std::string_view lastComponent(std::string_view path) {
  const auto cut = path.rfind(kSeparator);
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

bool sameSizeAndTime(const struct stat& info, const ResourceNode& node) {
  if (info.st_size != node.localSize) return false;
  if (node.localModifiedAtNs != 0) {
    // The cast keeps the product in 64 bits. The comparison is exact: 5 s and 7 ns give
    // 5000000007, and a difference of one nanosecond already counts as a change.
    const std::int64_t modified = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000LL + info.st_mtim.tv_nsec;
    return modified == node.localModifiedAtNs;
  }
  // Reached when no time was recorded. A record that has no inode either cannot vouch for the
  // file, so the answer is false.
  return node.localId != 0 && static_cast<std::int64_t>(info.st_ino) == node.localId;
}

// The recorded placeholder of an on-demand box holds nothing of the user's whatever its size and
// time say (see placeholder_checks): changing or removing it for the platform loses nothing.
bool recordedPlaceholder(const std::string& path, const struct stat& info, const ResourceNode& node) {
  // The inode must match before the mark is read, so a placeholder that belongs to another item is
  // not accepted for this record.
  if (node.localId == 0 || static_cast<std::int64_t>(info.st_ino) != node.localId) return false;
  try {
    return readPlaceholder(path).has_value();
  } catch (const std::exception&) {
    return false;  // a mark that cannot be read is never taken for one
  }
}

bool fileAsRecorded(const std::string& path, const struct stat& info, const ResourceNode& node) {
  if (!S_ISREG(info.st_mode)) return false;
  return sameSizeAndTime(info, node) || recordedPlaceholder(path, info, node);
}

// Here asRecorded only means that something is there and `info` is filled; the callers go on to
// compare it.
RecordedCopy statAt(const std::string& path, struct stat& info) {
  if (::lstat(path.c_str(), &info) == 0) return RecordedCopy::asRecorded;
  // ENOTDIR means that a component above is no longer a folder, so nothing can be at the place.
  // Any other error, such as a denied access, counts as changed, which keeps callers from touching
  // an item that could not be examined.
  return errno == ENOENT || errno == ENOTDIR ? RecordedCopy::missing : RecordedCopy::changed;
}

RecordedCopy compareAt(const std::string& boxFolder, const ResourceNode& node);

// Every entry of the folder on disk is a recorded child, itself as recorded.
bool contentsAsRecorded(const std::string& boxFolder, const std::string& path, const ResourceNode& folder) {
  DIR* dir = ::opendir(path.c_str());
  if (!dir) return false;
  struct Closer {
    DIR* dir;
    ~Closer() { ::closedir(dir); }
  } closer{dir};
  // One lookup per entry: a folder of many files costs one pass over it.
  std::unordered_map<std::string, const ResourceNode*> byName;
  byName.reserve(folder.children.size());
  // Both sides are compared in the same Unicode form, so an accented letter stored as one code
  // point matches the same letter on disk written as a base letter plus an accent.
  for (const auto& child : folder.children) byName.emplace(toNfd(lastComponent(child.relativePath)), &child);
  // The loop goes over the disk, not the record, so a recorded child that is gone is never looked
  // up and does not count as a change.
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (isIgnoredPath(name) || isDownloadTemporaryName(name)) continue;
    const auto found = byName.find(toNfd(name));
    if (found == byName.end()) return false;  // something the platform never had
    // The copy takes the name as spelled on disk, because the recorded spelling may differ in
    // Unicode form and lstat would then miss the item. Deeper levels build on this path in turn.
    ResourceNode placed = *found->second;
    placed.relativePath = folder.relativePath + kSeparator + std::string(name);
    if (compareAt(boxFolder, placed) != RecordedCopy::asRecorded) return false;
  }
  return true;
}

RecordedCopy compareAt(const std::string& boxFolder, const ResourceNode& node) {
  const std::string path = safeEntryPath(boxFolder, node.relativePath, node);
  struct stat info {};
  if (const RecordedCopy found = statAt(path, info); found != RecordedCopy::asRecorded) return found;
  if (node.isDir()) {
    if (!S_ISDIR(info.st_mode)) return RecordedCopy::changed;
    return contentsAsRecorded(boxFolder, path, node) ? RecordedCopy::asRecorded : RecordedCopy::changed;
  }
  return fileAsRecorded(path, info, node) ? RecordedCopy::asRecorded : RecordedCopy::changed;
}

}  // namespace

RecordedCopy compareWithRecord(const BoxFolders& folders, const ResourceNode& recorded) {
  const std::string boxFolder = folders.boxFolder(std::string(recorded.sphereExternalId()));
  return compareAt(boxFolder, recorded);
}

RecordedCopy compareItemWithRecord(const std::string& path, const ResourceNode& recorded) {
  struct stat info {};
  if (const RecordedCopy found = statAt(path, info); found != RecordedCopy::asRecorded) return found;
  // A folder is not opened here, so `recorded` needs no children for this check.
  if (recorded.isDir()) return S_ISDIR(info.st_mode) ? RecordedCopy::asRecorded : RecordedCopy::changed;
  return fileAsRecorded(path, info, recorded) ? RecordedCopy::asRecorded : RecordedCopy::changed;
}

LocalCopyChanged localCopyChanged(const ResourceNode& recorded, const std::string& callee) {
  return LocalCopyChanged("Local file changed since it was last synchronised: " + recorded.relativePath,
                          {{"resource", toJson(recorded, false)}, {"callee", callee}});
}

}  // namespace tessary::sync
