#pragma once
#include <cstddef>
#include <optional>
#include <string>

#include "core/sync/model/operation_maps.hpp"
#include "core/sync/model/resource_tree.hpp"

namespace tessary::sync {

// A pass never deletes most of a box on the platform by itself: a vanished or emptied box
// folder reads as the user deleting everything.
inline constexpr std::size_t kMassDeletionMinimum = 20;

// When the local removals among the standard operations would delete more than half of the
// items of `internal` (and at least kMassDeletionMinimum), each of them leaves the standard
// operations for the forbidden ones (cause MASS_DELETION, same key), for the user to confirm.
// Returns how many removals were held (and notes a warning in the resolution's lines); 0 below
// the threshold (nothing changes).
std::size_t holdMassDeletion(Resolution& resolution, const ResourceTree& internal, const std::string& externalId);

}  // namespace tessary::sync
