#pragma once
#include <cstdint>
#include <string>

namespace tessary::sync {

// What mounts an on-demand box's visible folder over its backing folder. The engine is handed
// one and calls it when a box's local side moves to or from the cache, at start for every
// on-demand box taking part, at stop, and when such a box is switched off; the program's is
// the FUSE mount.
class BoxMounts {
 public:
  // Throws when the folder cannot be mounted; mounting a box mounted already is a no-op.
  virtual void mount(const std::string& externalId, const std::string& backingFolder,
                     const std::string& visibleFolder) = 0;
  // Returns once the visible folder is an ordinary folder again; a box not mounted is a no-op.
  virtual void unmount(const std::string& externalId) = 0;
  // Drops the box's cached contents that no open file uses; gives the bytes given back.
  virtual std::int64_t dropCachedContents(const std::string& externalId) = 0;
  // Whether the backing folder's file `inode` is open through the box's mount now: its bytes
  // must stay while an application reads them.
  virtual bool fileIsOpen(const std::string& externalId, std::int64_t inode) = 0;
  virtual ~BoxMounts() = default;
};

}  // namespace tessary::sync
