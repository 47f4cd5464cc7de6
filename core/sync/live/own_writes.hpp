#pragma once
#include <string>
#include <unordered_set>
#include <vector>

#include "core/sync/local/box_folders.hpp"
#include "core/sync/state/sync_state.hpp"

namespace tessary::sync {

// Whether the disk at an absolute path inside a box folder is what the box's internal tree
// records: an item with that local identity, size and time at that place, or nothing at a place
// the tree does not know. The engine records every write it makes (downloads, renames,
// removals), so a watcher event that finds agreement is the engine's own and needs no pass;
// a change by the user never agrees.
bool agreesWithInternalTree(const SyncState& state, const BoxFolders& folders, const std::string& externalId,
                            const std::string& absolutePath);

// The same for many paths of one box at once: the ones that agree. One look at the tree
// answers them all; a missing path costs the contents of its own folders, never a walk of
// the whole tree per path.
std::unordered_set<std::string> agreeingPaths(const SyncState& state, const BoxFolders& folders,
                                              const std::string& externalId,
                                              const std::vector<std::string>& absolutePaths);

}  // namespace tessary::sync
