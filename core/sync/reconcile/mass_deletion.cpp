/*
 * Holds back a pass's local deletions when together they cover too much of the internal tree. It
 * first counts the items under each removal, then either leaves the resolution untouched or moves
 * all the removals to the forbidden operations.
 */
#include "core/sync/reconcile/mass_deletion.hpp"
#include "core/failure.hpp"

#include <nlohmann/json.hpp>
#include <vector>

namespace tessary::sync {

namespace {

// Null for a key with several operations, such as a revert followed by a remote removal.
const Operation* localRemoval(const std::vector<Operation>& operations) {
  if (operations.size() != 1) return nullptr;
  const Operation& operation = operations.front();
  if (operation.source != TreeType::Local || operation.type != OperationType::REMOVE || !operation.to) return nullptr;
  return &operation;
}

// The item and everything below it.
std::size_t subtreeSize(const ResourceTree& tree, std::int64_t id) {
  // An id the internal tree lacks still counts as one removal.
  if (!tree.find(id)) return 1;
  std::size_t count = 0;
  std::vector<std::int64_t> pending{id};
  while (!pending.empty()) {
    const auto current = pending.back();
    pending.pop_back();
    ++count;
    for (auto child : tree.childIds(current)) pending.push_back(child);
  }
  return count;
}

}  // namespace

std::size_t holdMassDeletion(Resolution& resolution, const ResourceTree& internal, const std::string& externalId) {
  std::size_t removals = 0;
  std::vector<ResourceKey> keys;
  for (const auto& [key, operations] : resolution.standardOperations) {
    if (const Operation* removal = localRemoval(operations)) {
      removals += subtreeSize(internal, removal->to->id);
      keys.push_back(key);
    }
  }
  // With 50 items, 25 removals pass (50 <= 50) and 26 are held; with 30 items, 19 pass because
  // they are under the minimum.
  if (removals < kMassDeletionMinimum || removals * 2 <= internal.size()) return 0;

  // The keys were gathered beforehand because erasing inside the loop over the same map would
  // disturb its iteration.
  for (auto key : keys) {
    Operation held = resolution.standardOperations.at(key).front();
    held.cause = ForbiddenCause::MASS_DELETION;
    resolution.forbiddenOperations.set(key, std::move(held));
    resolution.standardOperations.erase(key);
  }
  note(resolution.notes, LogNote::Kind::warn, "holdMassDeletion",
       {nlohmann::json{{"externalId", externalId}, {"removals", removals}, {"items", internal.size()}}});
  return keys.size();
}

}  // namespace tessary::sync
