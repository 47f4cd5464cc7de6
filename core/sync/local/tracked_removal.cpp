/*
 * Walks a recorded item depth first and deletes from disk only what still matches the record. For
 * each node the path is built and checked, then looked up without following a link, and only then
 * unlinked or removed as a folder. Whatever stays is gathered in one result passed down the
 * recursion, while an unexpected system error ends the walk by exception.
 */
#include "core/sync/local/tracked_removal.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/fs/os_error.hpp"
#include "core/sync/model/engine_error.hpp"
#include "core/sync/local/file_system_failure.hpp"
#include "core/sync/local/safe_path.hpp"

namespace tessary::sync {

namespace {

// Takes the error by value, so later calls that change errno cannot alter it. A classified failure
// is thrown as such, anything else as a plain "Error".
[[noreturn]] void raiseFailure(int error, const ResourceNode& node) {
  const std::string text = fs::os_error_text(error);
  if (auto failure = classifyChangeFailure(text, node, "removeEntry")) throw *failure;
  fail(text);
}

// Whether the file on disk is still the copy the internal tree recorded. Without a recorded
// time (older records) the local identity stands in for it.
bool stillRecorded(const struct stat& info, const ResourceNode& node) {
  // The lstat result describes a link itself, so a link fails the regular file test and is kept.
  if (!S_ISREG(info.st_mode) || info.st_size != node.localSize) return false;
  if (node.localModifiedAtNs != 0) {
    // Whole nanoseconds, compared exactly: 5 s and 20 ns give 5000000020.
    const std::int64_t modified = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000LL + info.st_mtim.tv_nsec;
    return modified == node.localModifiedAtNs;
  }
  return node.localId != 0 && static_cast<std::int64_t>(info.st_ino) == node.localId;
}

void removeBelow(const std::string& boxFolder, const ResourceNode& node, TrackedRemoval& result) {
  const std::string path = safeEntryPath(boxFolder, node.relativePath, node);
  requireInsideBox(boxFolder, path, node);
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    if (errno == ENOENT) return;  // already gone
    raiseFailure(errno, node);
  }

  if (node.isDir()) {
    if (!S_ISDIR(info.st_mode)) {
      result.kept.push_back(node.relativePath);
      return;
    }
    // Contents go first, because rmdir takes only an empty folder.
    for (const auto& child : node.children) removeBelow(boxFolder, child, result);
    if (::rmdir(path.c_str()) == 0) return;
    if (errno == ENOTEMPTY || errno == EEXIST) {
      // Something the platform never had is still inside: the folder stays with it.
      result.kept.push_back(node.relativePath);
      return;
    }
    raiseFailure(errno, node);
  }

  if (!stillRecorded(info, node)) {
    result.kept.push_back(node.relativePath);
    return;
  }
  // A file that vanished since the lstat counts as removed.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) raiseFailure(errno, node);
}

}  // namespace

TrackedRemoval removeTrackedEntry(const BoxFolders& folders, const ResourceNode& recorded) {
  if (!isSyncable(recorded.type))
    fail("Resource type " + std::to_string(static_cast<int>(recorded.type)) + " not handled");
  const std::string boxFolder = folders.boxFolder(std::string(recorded.sphereExternalId()));
  TrackedRemoval result;
  removeBelow(boxFolder, recorded, result);
  return result;
}

}  // namespace tessary::sync
