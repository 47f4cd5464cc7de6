/*
 * Tells whether a file's content differs between two nodes from recorded metadata, without reading
 * any bytes.
 */
#include "core/sync/reconcile/content_change.hpp"

namespace tessary::sync {

bool localContentChanged(const ResourceNode& now, const ResourceNode& before) {
  if (now.isDir() || before.isDir()) return false;
  if (now.localSize != before.localSize) return true;
  // A zero time on either side means unknown, so equal sizes then count as unchanged.
  return now.localModifiedAtNs != 0 && before.localModifiedAtNs != 0 &&
         now.localModifiedAtNs != before.localModifiedAtNs;
}

bool remoteContentChanged(const ResourceNode& now, const ResourceNode& before) {
  if (now.isDir() || before.isDir()) return false;
  return now.size != before.size || now.cloudfile_id != before.cloudfile_id;
}

}  // namespace tessary::sync
