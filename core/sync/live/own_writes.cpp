#include "core/sync/live/own_writes.hpp"

#include <sys/stat.h>

#include <optional>
#include <unordered_map>

namespace tessary::sync {

namespace {

// One path as the disk has it, read before the state's lock is taken.
struct Seen {
  std::string absolute;
  std::string relative;  // "" for the box folder itself
  std::optional<struct stat> info;
};

bool agreesWithNode(const ResourceNode* node, const Seen& seen) {
  const struct stat& info = *seen.info;
  if (!node || node->relativePath != seen.relative) return false;
  if (S_ISDIR(info.st_mode)) return node->isDir();
  const std::int64_t modifiedNs = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
  return !node->isDir() && node->localSize == static_cast<std::int64_t>(info.st_size) &&
         (node->localModifiedAtNs == 0 || node->localModifiedAtNs == modifiedNs);
}

}  // namespace

std::unordered_set<std::string> agreeingPaths(const SyncState& state, const BoxFolders& folders,
                                              const std::string& externalId,
                                              const std::vector<std::string>& absolutePaths) {
  std::unordered_set<std::string> agreeing;
  std::string boxFolder;
  try {
    boxFolder = folders.boxFolder(externalId);
  } catch (const std::exception&) {
    return agreeing;
  }
  std::vector<Seen> present;
  // Missing paths (relative -> as reported), and every folder above one: a walk enters only
  // those folders.
  std::unordered_map<std::string, std::string> missing;
  std::unordered_set<std::string> above;
  for (const auto& path : absolutePaths) {
    // An on-demand box's events name the visible folder (the mount); the disk is read where
    // the engine keeps the box, so nothing here goes through the mount.
    const std::string local = folders.toLocalPath(externalId, path);
    struct stat info {};
    const bool exists = ::lstat(local.c_str(), &info) == 0;
    if (local == boxFolder) {
      if (exists && S_ISDIR(info.st_mode)) agreeing.insert(path);
      continue;
    }
    if (local.size() <= boxFolder.size() || local.compare(0, boxFolder.size(), boxFolder) != 0 ||
        local[boxFolder.size()] != kSeparator) {
      continue;
    }
    std::string relative = local.substr(boxFolder.size());
    if (exists) {
      present.push_back({path, std::move(relative), info});
      continue;
    }
    for (auto slash = relative.find(kSeparator, 1); slash != std::string::npos;
         slash = relative.find(kSeparator, slash + 1)) {
      if (!above.insert(relative.substr(0, slash)).second) continue;
    }
    missing.emplace(std::move(relative), path);
  }
  if (present.empty() && missing.empty()) return agreeing;

  std::unordered_set<std::string> recorded;  // missing paths the tree still has
  state.readBox(externalId, [&](const BoxState& box) {
    for (const Seen& seen : present) {
      if (agreesWithNode(box.tree->findByLocalId(static_cast<std::int64_t>(seen.info->st_ino)), seen)) {
        agreeing.insert(seen.absolute);
      }
    }
    if (missing.empty()) return;
    box.tree->walk([&](const ResourceNode& node) {
      if (missing.contains(node.relativePath)) recorded.insert(node.relativePath);
      return above.contains(node.relativePath);
    });
  });
  for (const auto& [relative, path] : missing) {
    if (!recorded.contains(relative)) agreeing.insert(path);
  }
  return agreeing;
}

bool agreesWithInternalTree(const SyncState& state, const BoxFolders& folders, const std::string& externalId,
                            const std::string& absolutePath) {
  return agreeingPaths(state, folders, externalId, {absolutePath}).contains(absolutePath);
}

}  // namespace tessary::sync
