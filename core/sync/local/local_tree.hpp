#pragma once
#include <string>
#include <vector>

#include "core/sync/local/box_folders.hpp"
#include "core/sync/local/local_entry.hpp"
#include "core/sync/model/resource_tree.hpp"

namespace tessary::sync {

// The Local tree's node of each entry of a box folder. An item whose local identity is in the
// internal tree keeps that node's platform id and fields (only name, extension, size, times,
// parent and its parents' lock come from the disk); a new item carries its local identity as
// id, and its parent's local identity as parent_id. Fails with "invalid key" when an internal
// node has no local identity.
class LocalNodes {
 public:
  LocalNodes(const std::string& externalId, const ResourceTree& internal);
  ResourceNode node(const LocalEntry& entry) const;

 private:
  const ResourceTree& internal_;
  // Defaults of a resource that exists only locally, made once and copied per new item.
  ResourceNode fresh_;
};

// The Local tree of a box from its folder's entries (nodes as LocalNodes makes them).
ResourceTree buildLocalTree(const std::string& externalId, const std::vector<LocalEntry>& entries,
                            const ResourceTree& internal);

// Scans the box folder and builds its Local tree against `internal`, the box's internal tree.
ResourceTree buildLocalTree(const BoxFolders& folders, const std::string& externalId,
                            const ResourceTree& internal);

}  // namespace tessary::sync
