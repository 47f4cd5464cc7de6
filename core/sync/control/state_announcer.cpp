#include "core/sync/control/state_announcer.hpp"

#include <mutex>

#include <asio/steady_timer.hpp>

namespace tessary::sync {

struct StateAnnouncer::Impl {
  Impl(asio::any_io_executor executor, std::chrono::milliseconds every, std::function<void()> send)
      : timer(std::move(executor)), interval(every), announce(std::move(send)) {}

  std::mutex mutex;
  asio::steady_timer timer;  // touched only under the mutex
  std::chrono::milliseconds interval;
  std::function<void()> announce;
  bool pending = false;
  bool stopped = false;
  std::chrono::steady_clock::time_point last{};
};

StateAnnouncer::StateAnnouncer(asio::any_io_executor executor, std::chrono::milliseconds interval,
                               std::function<void()> announce)
    : impl_(std::make_shared<Impl>(std::move(executor), interval, std::move(announce))) {}

StateAnnouncer::~StateAnnouncer() {
  std::lock_guard lock(impl_->mutex);
  impl_->stopped = true;
  impl_->timer.cancel();
}

void StateAnnouncer::changed() {
  std::lock_guard lock(impl_->mutex);
  if (impl_->pending || impl_->stopped) return;  // the announcement on its way will carry this change
  impl_->pending = true;
  const auto now = std::chrono::steady_clock::now();
  const auto due = impl_->last + impl_->interval;
  impl_->timer.expires_after(due > now ? due - now : std::chrono::steady_clock::duration::zero());
  impl_->timer.async_wait([impl = impl_](const std::error_code& error) {
    {
      std::lock_guard held(impl->mutex);
      impl->pending = false;
      if (error || impl->stopped) return;
      impl->last = std::chrono::steady_clock::now();
    }
    // Outside the lock: what is announced is read now, so changes up to this point are in it.
    impl->announce();
  });
}

}  // namespace tessary::sync
