/*
 * Tells whether the disk and the box's recorded tree say the same thing about one path. The path
 * is first placed inside the box folder, then examined with lstat, then compared with the recorded
 * node. Neither side is changed.
 */
#include "core/sync/control/own_writes.hpp"

#include <sys/stat.h>

namespace tessary::sync {

bool agreesWithInternalTree(const SyncState& state, const BoxFolders& folders, const std::string& externalId,
                            const std::string& absolutePath) {
  std::string boxFolder;
  try {
    boxFolder = folders.boxFolder(externalId);
  } catch (const std::exception&) {
    return false;
  }
  if (absolutePath == boxFolder) {
    struct stat info {};
    return ::lstat(absolutePath.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
  }
  // The separator check keeps out a sibling sharing the prefix: for box folder "/d/A", the path
  // "/d/AB/x" has 'B' at index 4 and is refused.
  if (absolutePath.size() <= boxFolder.size() || absolutePath.compare(0, boxFolder.size(), boxFolder) != 0 ||
      absolutePath[boxFolder.size()] != kSeparator) {
    return false;
  }
  const std::string relative = absolutePath.substr(boxFolder.size());

  struct stat info {};
  if (::lstat(absolutePath.c_str(), &info) != 0) {
    bool recorded = false;
    state.readBox(externalId, [&](const BoxState& box) {
      box.tree->walk([&](const ResourceNode& node) {
        if (node.relativePath == relative) recorded = true;
        return !recorded;
      });
    });
    return !recorded;
  }
  bool agrees = false;
  state.readBox(externalId, [&](const BoxState& box) {
    // Found by inode, so another file put at the same path does not pass for the recorded one.
    const ResourceNode* node = box.tree->findByLocalId(static_cast<std::int64_t>(info.st_ino));
    if (!node || node->relativePath != relative) return;
    if (S_ISDIR(info.st_mode)) {
      agrees = node->isDir();
      return;
    }
    const std::int64_t modifiedNs = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
    // A recorded time of 0 matches any time on disk, which leaves the size to decide.
    agrees = !node->isDir() && node->localSize == static_cast<std::int64_t>(info.st_size) &&
             (node->localModifiedAtNs == 0 || node->localModifiedAtNs == modifiedNs);
  });
  return agrees;
}

}  // namespace tessary::sync
