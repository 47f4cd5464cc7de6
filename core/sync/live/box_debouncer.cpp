#include "core/sync/live/box_debouncer.hpp"

namespace tessary::sync {

BoxDebouncer::~BoxDebouncer() { cancelAll(); }

void BoxDebouncer::call(const std::string& key, std::chrono::milliseconds quiet, std::function<void()> work) {
  std::lock_guard guard(mutex_);
  Slot& slot = slots_[key];
  if (!slot.timer) slot.timer = std::make_unique<asio::steady_timer>(executor_);
  const std::uint64_t generation = ++slot.generation;
  slot.timer->expires_after(quiet);
  slot.timer->async_wait([this, key, generation, work = std::move(work)](const std::error_code& error) {
    if (error) return;  // replaced or cancelled
    {
      std::lock_guard lock(mutex_);
      auto found = slots_.find(key);
      // A later call whose timer was set after this one fired already owns the key.
      if (found == slots_.end() || found->second.generation != generation) return;
    }
    work();
  });
}

void BoxDebouncer::cancelAll() {
  std::lock_guard guard(mutex_);
  for (auto& [key, slot] : slots_) {
    ++slot.generation;
    if (slot.timer) slot.timer->cancel();
  }
}

}  // namespace tessary::sync
