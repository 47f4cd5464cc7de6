#pragma once
#include <cstddef>
#include <string>
#include <vector>

#include "core/sync/errors/sync_error_entries.hpp"

namespace tessary::sync {

// The ids of a box's entries, in their order (an id may occur more than once).
std::vector<std::string> syncErrorIds(const std::vector<SyncErrorEntry>& entries);

// How many of the entries after a pass are new: each id counts as often as it occurs after the
// pass, less as often as it occurred before. A pass that left the same errors, or fewer, has
// none; one that left more than before, or other ones, has some.
std::size_t newSyncErrorCount(const std::vector<std::string>& before, const std::vector<std::string>& after);

}  // namespace tessary::sync
