#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/sync/ondemand/box_mounts.hpp"
#include "core/sync/ondemand/content_cache.hpp"
#include "core/sync/ondemand/fuse_mount.hpp"

namespace tessary::sync {

// The program's mounts of on-demand boxes: per box, the cache of fetched contents (beside the
// backing folder, in "content") and the FUSE mount of the backing folder over the visible one.
class FuseBoxMounts : public BoxMounts {
 public:
  struct Hooks {
    // The url the internal tree records for the file `id` of the box; nothing when unknown.
    std::function<std::optional<std::string>(const std::string& externalId, std::int64_t id)> recordedUrl;
    // Fetches `url` into `destination` with the signed-in user's token; throws on failure.
    std::function<void(const std::string& externalId, const std::string& url, const std::string& destination)>
        download;
    // The box's fetches running now: bytes done and in all; (0, 0) once none runs.
    std::function<void(const std::string& externalId, std::int64_t done, std::int64_t total)> progress;
    // A file could not be fetched for an open (which failed with EIO).
    std::function<void(const std::string& externalId, const std::string& relativePath,
                       const ContentFetchFailed& failure)>
        fetchFailed;
    // The most the cached contents of one box may take; nothing: 10 % of the cache's disk.
    std::function<std::optional<std::int64_t>()> cacheLimit;
  };

  explicit FuseBoxMounts(Hooks hooks);
  ~FuseBoxMounts() override;  // every mount goes

  void mount(const std::string& externalId, const std::string& backingFolder,
             const std::string& visibleFolder) override;
  void unmount(const std::string& externalId) override;
  std::int64_t dropCachedContents(const std::string& externalId) override;
  bool fileIsOpen(const std::string& externalId, std::int64_t inode) override;

  bool mounted(const std::string& externalId) const;

 private:
  struct Box {
    std::unique_ptr<ContentCache> cache;  // outlives the mount: open files pin its contents
    std::unique_ptr<FuseMount> mount;
  };

  Hooks hooks_;
  mutable std::mutex mutex_;  // held while a box is mounted or unmounted, never during a fetch
  std::map<std::string, std::shared_ptr<Box>> boxes_;
};

}  // namespace tessary::sync
