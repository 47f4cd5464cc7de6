#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/platform/call_context.hpp"
#include "core/sync/control/sync_engine.hpp"
#include "core/sync/ondemand/fuse_box_mounts.hpp"

namespace tessary::sync {

// The FUSE mounts of `engine`'s on-demand boxes: contents fetched from the url the internal tree
// records, with the context `contextFor` gives for the box; a fetch's progress in the box's row; a
// fetch that fails among the box's failures (the download's own failure, with the file's path).
// `cacheLimit` gives the most a box's cached contents may take (nothing: 10 % of the cache's disk).
// `engine` must outlive the mounts' use.
std::shared_ptr<FuseBoxMounts> engineBoxMounts(
    SyncEngine& engine, std::function<platform::CallContext(const std::string& externalId)> contextFor,
    std::function<std::optional<std::int64_t>()> cacheLimit = {});

}  // namespace tessary::sync
