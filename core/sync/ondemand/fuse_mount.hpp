#pragma once
#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>

#include "core/failure.hpp"
#include "core/sync/ondemand/content_cache.hpp"

namespace tessary::sync {

// A mount that could not be made. data: {mountPoint, backingFolder, reason}.
class MountFailed : public Failure {
 public:
  MountFailed(const std::string& mountPoint, const std::string& backingFolder, const std::string& reason);
};

struct FuseMountCallbacks {
  // A placeholder's content could not be fetched for an open (which failed with EIO). Called on
  // one of the mount's threads; `relativePath` is the file's path in the backing folder when it
  // was opened ("folder/file.txt").
  std::function<void(const std::string& relativePath, const ContentFetchFailed& failure)> onFetchFailure;
};

// The FUSE file system of an on-demand box: every call on `mountPoint` is the same call on
// `backingFolder`, except that a placeholder's bytes are read from `cache` (fetched when it is
// opened) and that its first change makes it an ordinary file in place. The extended attribute
// that marks placeholders is hidden. Served by libfuse3's multi-threaded loop on threads of its
// own, so a slow fetch holds only the calls waiting for it.
class FuseMount {
 public:
  FuseMount(std::string backingFolder, std::string mountPoint, ContentCache& cache, FuseMountCallbacks callbacks = {});
  ~FuseMount();  // stop()
  FuseMount(const FuseMount&) = delete;
  FuseMount& operator=(const FuseMount&) = delete;

  // Mounts (creating the mount point when missing, unmounting a stale mount left there first)
  // and starts serving. Throws MountFailed with the reason.
  void start();
  // Unmounts and returns once no thread of the mount runs. A busy mount (files open in it) gets
  // a short wait, then is detached lazily and its connection closed: open files then fail.
  void stop();
  bool mounted() const;
  // Whether a file of the backing folder (by inode) is open through the mount now: emptying such
  // a file into a placeholder would have its readers see holes.
  bool hasOpenFile(ino_t inode) const;

  const std::string& backingFolder() const;
  const std::string& mountPoint() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tessary::sync
