/*
 * Records which on-demand boxes are mounted and passes mount, unmount and cache requests on to a
 * shared BoxMounts. One mutex guards the BoxMounts pointer, the listener and the set of mounted
 * boxes, and it is held only for short copies and updates. Calls into BoxMounts and to the
 * listener run without it, on copies taken under it.
 */
#include "core/sync/ondemand/mounted_boxes.hpp"

#include <vector>

#include "core/platform/log.hpp"

namespace tessary::sync {

void MountedBoxes::use(std::shared_ptr<BoxMounts> mounts) {
  std::lock_guard guard(mutex_);
  mounts_ = std::move(mounts);
}

void MountedBoxes::setMountListener(std::function<void(const std::string&)> listener) {
  std::lock_guard guard(mutex_);
  listener_ = std::move(listener);
}

// The copy keeps the BoxMounts alive for the caller's whole call, even when use() replaces it
// meanwhile.
std::shared_ptr<BoxMounts> MountedBoxes::mountsNow() const {
  std::lock_guard guard(mutex_);
  return mounts_;
}

void MountedBoxes::mount(const std::string& externalId) {
  std::function<void(const std::string&)> listener;
  const std::shared_ptr<BoxMounts> mounts = mountsNow();
  if (!mounts || mounted(externalId)) return;
  // Mounts run on the box's lane, outside this lock: one box's slow mount holds no other.
  mounts->mount(externalId, folders_.backingFolder(externalId), folders_.visibleFolder(externalId));
  {
    std::lock_guard guard(mutex_);
    // Reached only when the mount did not throw, so a failed box stays unrecorded and a later call
    // tries again.
    mounted_.insert(externalId);
    listener = listener_;
  }
  // Called after the lock is released: a listener that asks mounted() would otherwise deadlock on
  // the mutex.
  if (listener) listener(externalId);
}

void MountedBoxes::unmount(const std::string& externalId) {
  const std::shared_ptr<BoxMounts> mounts = mountsNow();
  if (!mounts || !mounted(externalId)) return;
  mounts->unmount(externalId);
  // A throwing unmount skips this, so the box stays recorded and can be unmounted later.
  std::lock_guard guard(mutex_);
  mounted_.erase(externalId);
}

void MountedBoxes::unmountAll() {
  std::vector<std::string> boxes;
  {
    std::lock_guard guard(mutex_);
    // Copied because unmount() locks the same mutex and erases from this set.
    boxes.assign(mounted_.begin(), mounted_.end());
  }
  for (const auto& externalId : boxes) {
    try {
      unmount(externalId);
    } catch (const std::exception& failure) {
      // One mount that does not go keeps no other from going.
      platform::log::write(platform::log::Level::warn, "app::sync::ondemand::mounted_boxes",
                           "Box " + externalId + " could not be unmounted: " + failure.what());
    }
  }
}

bool MountedBoxes::mounted(const std::string& externalId) const {
  std::lock_guard guard(mutex_);
  return mounted_.contains(externalId);
}

std::int64_t MountedBoxes::dropCachedContents(const std::string& externalId) {
  const std::shared_ptr<BoxMounts> mounts = mountsNow();
  return mounts ? mounts->dropCachedContents(externalId) : 0;
}

bool MountedBoxes::fileIsOpen(const std::string& externalId, std::int64_t inode) {
  const std::shared_ptr<BoxMounts> mounts = mountsNow();
  return mounts && mounts->fileIsOpen(externalId, inode);
}

}  // namespace tessary::sync
