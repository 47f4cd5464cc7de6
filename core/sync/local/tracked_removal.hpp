#pragma once
#include <string>
#include <vector>

#include "core/sync/local/box_folders.hpp"
#include "core/sync/model/resource_node.hpp"

namespace tessary::sync {

// What a removal left in place.
struct TrackedRemoval {
  std::vector<std::string> kept;  // relative paths of the items left on disk (a folder after its contents)
  bool removedAll() const noexcept { return kept.empty(); }
};

// Removes the local copy of an item the platform removed, without deleting anything the user
// has that the platform never had. `recorded` is the item as the internal tree holds it, with
// its contents in `children` (nested form). A file goes only when its size and modification
// time are still the recorded ones; a folder loses only its recorded items (same rule, at any
// depth) and goes only when it ends empty. Links are never followed nor removed. An item that
// is already gone counts as removed. Paths are checked like any platform name.
TrackedRemoval removeTrackedEntry(const BoxFolders& folders, const ResourceNode& recorded);

}  // namespace tessary::sync
