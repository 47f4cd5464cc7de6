/*
 * Serialises the work on each box with a mutex of its own and counts the work asked for. A Ticket
 * adds to the count for as long as it lives, and busy reads that count, not the lane's lock.
 */
#include "core/sync/control/box_lanes.hpp"

namespace tessary::sync {

BoxLanes::Ticket::Ticket(BoxLanes& lanes, std::string externalId)
    : lanes_(lanes), externalId_(std::move(externalId)) {
  std::lock_guard lock(lanes_.mutex_);
  ++lanes_.lane(externalId_).pending;
}

BoxLanes::Ticket::~Ticket() {
  std::lock_guard lock(lanes_.mutex_);
  --lanes_.lane(externalId_).pending;
}

BoxLanes::Lane& BoxLanes::lane(const std::string& externalId) {
  auto& slot = lanes_[externalId];
  if (!slot) slot = std::make_unique<Lane>();
  return *slot;
}

std::unique_lock<std::mutex> BoxLanes::enter(const std::string& externalId) {
  std::mutex* mutex = nullptr;
  {
    std::lock_guard lock(mutex_);
    mutex = &lane(externalId).mutex;  // lanes are never removed: the address stays valid
  }
  // Locked after mutex_ is released: waiting with it held would block the other boxes, tickets and
  // busy.
  return std::unique_lock(*mutex);
}

bool BoxLanes::busy(const std::string& externalId) const {
  std::lock_guard lock(mutex_);
  // find, unlike lane(), creates no entry for an unknown box.
  auto found = lanes_.find(externalId);
  return found != lanes_.end() && found->second->pending > 0;
}

}  // namespace tessary::sync
