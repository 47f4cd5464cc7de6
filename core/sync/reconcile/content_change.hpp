#pragma once
#include "core/sync/model/resource_node.hpp"

namespace tessary::sync {

// Whether the local copy of a file changed: its size, or its modification time when both are
// known (an edit that keeps the size must not go unseen).
bool localContentChanged(const ResourceNode& now, const ResourceNode& before);

// Whether the platform's file changed: its size or the stored file it points to.
bool remoteContentChanged(const ResourceNode& now, const ResourceNode& before);

}  // namespace tessary::sync
