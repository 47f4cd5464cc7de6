/*
 * Work posted directly may run in parallel on one shared Asio pool; strands made from it serialise
 * theirs.
 */
#include "core/platform/runtime.hpp"

#include <asio/post.hpp>

namespace tessary::platform {

Runtime::Runtime(std::size_t threads) : pool_(threads) {}

Runtime::~Runtime() { join(); }

void Runtime::post(std::function<void()> work) { asio::post(pool_, std::move(work)); }

asio::strand<asio::thread_pool::executor_type> Runtime::make_strand() {
  return asio::make_strand(pool_.get_executor());
}

asio::thread_pool::executor_type Runtime::executor() { return pool_.get_executor(); }

void Runtime::join() {
  // Without the stop, join would wait until everything queued had run.
  pool_.stop();
  pool_.join();
}

}  // namespace tessary::platform
