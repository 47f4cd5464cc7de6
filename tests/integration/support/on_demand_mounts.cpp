/*
 * Adapts one test-supplied context to the callback `engineBoxMounts` expects.
 */
#include "integration/support/on_demand_mounts.hpp"

#include "core/sync/control/engine_box_mounts.hpp"

namespace tessary::testing {

std::shared_ptr<sync::FuseBoxMounts> realBoxMounts(sync::SyncEngine& engine, const platform::CallContext& context) {
  // Each call ignores its argument and copies `context` afresh, so later token changes are picked
  // up.
  return sync::engineBoxMounts(engine, [&context](const std::string&) { return context; });
}

}  // namespace tessary::testing
