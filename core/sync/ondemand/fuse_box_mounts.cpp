#include "core/sync/ondemand/fuse_box_mounts.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>
#include <fstream>

#include "core/failure.hpp"
#include "core/platform/log.hpp"
#include "core/sync/ondemand/mount_points.hpp"

namespace tessary::sync {

namespace {

// A placeholder whose file the internal tree no longer records: its content cannot be named.
class ContentUnknown : public Failure {
 public:
  explicit ContentUnknown(std::int64_t id)
      : Failure("ContentUnknown", "The file is no longer on the platform or was replaced.", {{"id", id}}) {}
};

// What was saved into the box folder while no mount was over it (the program was not running)
// would be hidden by the mount: it joins the box first, each item moved into the backing folder
// under its name (one rename: the same disk, as the switch made sure), where the engine takes it
// for a new local item. An item whose name the box already has stays where it is and is logged:
// it is never put over the box's own.
void takeInItemsUnderMountPoint(const std::string& visibleFolder, const std::string& backingFolder) {
  if (isStaleMount(visibleFolder)) unmountStale(visibleFolder);
  std::error_code error;
  std::filesystem::directory_iterator items(visibleFolder, error);
  if (error) return;  // no folder yet: nothing to take in
  for (const auto& item : items) {
    const std::string name = item.path().filename().string();
    const std::string to = backingFolder + "/" + name;
    if (::renameat2(AT_FDCWD, item.path().c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
      platform::log::write(platform::log::Level::info, "app::sync::ondemand::fuse_box_mounts",
                           "Taken into the box before mounting it: " + item.path().string());
    } else {
      platform::log::write(platform::log::Level::warn, "app::sync::ondemand::fuse_box_mounts",
                           "Left under the mount point (" + std::string(std::strerror(errno)) + "): " +
                               item.path().string());
    }
  }
}

}  // namespace

FuseBoxMounts::FuseBoxMounts(Hooks hooks) : hooks_(std::move(hooks)) {}

FuseBoxMounts::~FuseBoxMounts() {
  std::map<std::string, std::shared_ptr<Box>> boxes;
  {
    std::lock_guard lock(mutex_);
    boxes.swap(boxes_);
  }
  for (auto& [externalId, box] : boxes) box->mount.reset();
}

void FuseBoxMounts::mount(const std::string& externalId, const std::string& backingFolder,
                          const std::string& visibleFolder) {
  std::lock_guard lock(mutex_);
  if (auto found = boxes_.find(externalId); found != boxes_.end()) {
    if (found->second->mount->mountPoint() == visibleFolder && found->second->mount->mounted()) return;
    found->second->mount.reset();
    boxes_.erase(found);
  }
  const Hooks& hooks = hooks_;
  auto box = std::make_shared<Box>();
  const std::string contentFolder = (std::filesystem::path(backingFolder).parent_path() / "content").string();
  box->cache = std::make_unique<ContentCache>(
      contentFolder,
      [&hooks, externalId](const PlaceholderMark& mark, const std::string& destination,
                           const std::function<void(std::int64_t)>& progress) {
        // The mark names the version; the url is the one the internal tree records now. A
        // newer version fetched here fails the cache's size check or is replaced by the pass
        // that records it.
        if (mark.size == 0) {
          // Nothing to fetch: an empty file is its own content.
          std::ofstream(destination, std::ios::binary | std::ios::trunc);
          return;
        }
        const std::optional<std::string> url = hooks.recordedUrl ? hooks.recordedUrl(externalId, mark.id) : std::nullopt;
        if (!url || PlaceholderMark::versionOf(*url) != mark.version) throw ContentUnknown(mark.id);
        // The download client tells no bytes as they come: the file it writes does.
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
        std::thread watch([&] {
          std::unique_lock lock(mutex);
          while (!done.wait_for(lock, std::chrono::milliseconds(250), [&] { return finished; })) {
            struct stat info {};
            if (::stat(destination.c_str(), &info) == 0) progress(static_cast<std::int64_t>(info.st_size));
          }
        });
        const auto stopWatching = [&] {
          {
            std::lock_guard lock(mutex);
            finished = true;
          }
          done.notify_one();
          watch.join();
        };
        try {
          hooks.download(externalId, *url, destination);
        } catch (...) {
          stopWatching();
          throw;
        }
        stopWatching();
        progress(mark.size);
      },
      [&hooks, externalId](std::int64_t done, std::int64_t total) {
        if (hooks.progress) hooks.progress(externalId, done, total);
      });
  const std::optional<std::int64_t> limit = hooks.cacheLimit ? hooks.cacheLimit() : std::nullopt;
  box->cache->setLimit(limit ? *limit : ContentCache::defaultLimitFor(contentFolder));
  FuseMountCallbacks callbacks;
  callbacks.onFetchFailure = [&hooks, externalId](const std::string& relativePath, const ContentFetchFailed& failure) {
    if (hooks.fetchFailed) hooks.fetchFailed(externalId, relativePath, failure);
  };
  takeInItemsUnderMountPoint(visibleFolder, backingFolder);
  box->mount = std::make_unique<FuseMount>(backingFolder, visibleFolder, *box->cache, std::move(callbacks));
  box->mount->start();
  boxes_[externalId] = std::move(box);
}

void FuseBoxMounts::unmount(const std::string& externalId) {
  std::shared_ptr<Box> box;
  {
    std::lock_guard lock(mutex_);
    auto found = boxes_.find(externalId);
    if (found == boxes_.end()) return;
    box = std::move(found->second);
    boxes_.erase(found);
  }
  box->mount->stop();
}

std::int64_t FuseBoxMounts::dropCachedContents(const std::string& externalId) {
  std::shared_ptr<Box> box;
  {
    std::lock_guard lock(mutex_);
    if (auto found = boxes_.find(externalId); found != boxes_.end()) box = found->second;
  }
  return box ? box->cache->dropUnpinned() : 0;
}

bool FuseBoxMounts::fileIsOpen(const std::string& externalId, std::int64_t inode) {
  std::shared_ptr<Box> box;
  {
    std::lock_guard lock(mutex_);
    if (auto found = boxes_.find(externalId); found != boxes_.end()) box = found->second;
  }
  return box && box->mount->hasOpenFile(static_cast<ino_t>(inode));
}

bool FuseBoxMounts::mounted(const std::string& externalId) const {
  std::lock_guard lock(mutex_);
  auto found = boxes_.find(externalId);
  return found != boxes_.end() && found->second->mount->mounted();
}

}  // namespace tessary::sync
