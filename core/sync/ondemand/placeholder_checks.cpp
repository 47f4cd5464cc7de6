#include "core/sync/ondemand/placeholder_checks.hpp"

#include <unistd.h>

#include <cerrno>

#include "core/fs/os_error.hpp"
#include "core/sync/ondemand/placeholder.hpp"

namespace tessary::sync {

void refusePlaceholder(const std::string& path, std::int64_t id) {
  if (!readPlaceholder(path)) return;
  throw PlaceholderContentError(path + " is a placeholder: its content is not on this device",
                                {{"path", path}, {"id", id}});
}

bool admitScannedEntry(LocalEntry& entry, const ResourceTree& internal) {
  if (!entry.isFile) return true;
  const ResourceNode* known = internal.findByLocalId(entry.id);
  // The same rule as the local tree's: a recorded inode number on a file born later is reused.
  if (known && known->localCreatedAtNs != 0 && entry.createdAtNs != 0 && known->localCreatedAtNs != entry.createdAtNs &&
      !known->isDir()) {
    known = nullptr;
  }
  if (known) {
    // The mark is read only for a file that would otherwise count as changed.
    const bool asRecorded = entry.size == known->localSize &&
                            (known->localModifiedAtNs == 0 || entry.modifiedAtNs == known->localModifiedAtNs);
    if (!asRecorded && !known->isDir() && readPlaceholder(entry.path)) {
      entry.size = known->localSize;
      entry.modifiedAtNs = known->localModifiedAtNs;
    }
    return true;
  }
  if (!readPlaceholder(entry.path)) return true;
  if (::unlink(entry.path.c_str()) != 0 && errno != ENOENT) throw fs::OsError(errno, "unlink", entry.path);
  return false;
}

}  // namespace tessary::sync
