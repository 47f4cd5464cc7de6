/*
 * Keeps the set of calls still waiting for an answer, so that shutdown can wake them together.
 */
#include "host/headless/waiting_calls.hpp"

namespace tessary::host::headless {

std::shared_ptr<WaitingCall> WaitingCalls::open() {
  auto call = std::make_shared<WaitingCall>();
  std::lock_guard lock(mutex_);
  // A call opened after abandon_all starts out abandoned, since no later pass would wake it.
  if (closed_) call->abandoned = true;
  else calls_.insert(call);
  return call;
}

void WaitingCalls::close(const std::shared_ptr<WaitingCall>& call) {
  std::lock_guard lock(mutex_);
  calls_.erase(call);
}

void WaitingCalls::abandon_all() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  for (const auto& call : calls_) {
    std::lock_guard call_lock(call->mutex);
    call->abandoned = true;
    call->done.notify_all();
  }
}

}  // namespace tessary::host::headless
