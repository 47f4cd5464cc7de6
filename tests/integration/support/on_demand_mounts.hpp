#pragma once
#include <memory>

#include "core/platform/call_context.hpp"
#include "core/sync/control/sync_engine.hpp"
#include "core/sync/ondemand/fuse_box_mounts.hpp"

namespace tessary::testing {

// The real mounts of on-demand boxes as the program makes them, fetching with `context`'s token
// from the url `engine`'s internal tree records, a failed fetch among the box's failures with
// its path. Both must outlive the mounts' use; unmount before the engine goes.
std::shared_ptr<sync::FuseBoxMounts> realBoxMounts(sync::SyncEngine& engine, const platform::CallContext& context);

}  // namespace tessary::testing
