#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "core/sync/local/box_folders.hpp"
#include "core/sync/ondemand/box_mounts.hpp"

namespace tessary::sync {

// The engine's record of which on-demand boxes it mounted, over the BoxMounts it was handed:
// mounts and unmounts are asked once each, and without BoxMounts (tests, tools) nothing is
// mounted and the boxes' backing folders are synchronised all the same.
class MountedBoxes {
 public:
  explicit MountedBoxes(const BoxFolders& folders) : folders_(folders) {}

  void use(std::shared_ptr<BoxMounts> mounts);
  // Told after a box was mounted: a watch of the visible folder made before the mount watches
  // the folder under it, and needs making again.
  void setMountListener(std::function<void(const std::string& externalId)> listener);

  // Mounts the box's visible folder over its backing folder unless it is mounted; throws what
  // the mount throws.
  void mount(const std::string& externalId);
  void unmount(const std::string& externalId);
  void unmountAll();
  bool mounted(const std::string& externalId) const;
  // 0 without BoxMounts.
  std::int64_t dropCachedContents(const std::string& externalId);
  // false without BoxMounts.
  bool fileIsOpen(const std::string& externalId, std::int64_t inode);

 private:
  std::shared_ptr<BoxMounts> mountsNow() const;

  const BoxFolders& folders_;
  mutable std::mutex mutex_;
  std::shared_ptr<BoxMounts> mounts_;
  std::function<void(const std::string&)> listener_;
  std::set<std::string> mounted_;
};

}  // namespace tessary::sync
