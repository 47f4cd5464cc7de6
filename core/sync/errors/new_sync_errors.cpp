/*
 * Compares a box's error entries before and after a pass by id, counting repeats.
 */
#include "core/sync/errors/new_sync_errors.hpp"

#include <map>

namespace tessary::sync {

std::vector<std::string> syncErrorIds(const std::vector<SyncErrorEntry>& entries) {
  std::vector<std::string> ids;
  ids.reserve(entries.size());
  for (const auto& entry : entries) ids.push_back(entry.id);
  return ids;
}

std::size_t newSyncErrorCount(const std::vector<std::string>& before, const std::vector<std::string>& after) {
  std::map<std::string, std::size_t> known;
  for (const auto& id : before) ++known[id];
  std::size_t fresh = 0;
  for (const auto& id : after) {
    auto found = known.find(id);
    // Each earlier occurrence cancels one later one: before {a, a, b} and after {a, b, b, c} leave
    // one b and c, so 2.
    if (found != known.end() && found->second > 0) {
      --found->second;
    } else {
      ++fresh;
    }
  }
  return fresh;
}

}  // namespace tessary::sync
