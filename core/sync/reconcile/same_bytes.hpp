#pragma once
#include <string>

#include "core/platform/call_context.hpp"
#include "core/sync/local/box_folders.hpp"
#include "core/sync/remote/remote_resources.hpp"
#include "core/sync/model/resource_node.hpp"

namespace tessary::sync {

// Whether a local file and the platform's file hold the same bytes (content_change only reads
// sizes and times; this reads the bytes): the platform's content is
// fetched next to the local file (under a name the scan ignores) and compared, then dropped.
// Different sizes answer at once, without a download. Failures reach the caller.
bool sameBytes(const BoxFolders& folders, const RemoteResources& resources, const ResourceNode& local,
                 const ResourceNode& remote, const platform::CallContext& context);

}  // namespace tessary::sync
