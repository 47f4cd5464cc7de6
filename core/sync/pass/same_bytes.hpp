#pragma once
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/platform/call_context.hpp"
#include "core/sync/local/box_folders.hpp"
#include "core/sync/model/resource_node.hpp"
#include "core/sync/reconcile/operation_resolution.hpp"
#include "core/sync/remote/remote_resources.hpp"

namespace tessary::sync {

// Whether a local file and the platform's file hold the same bytes (content_change only reads
// sizes and times; this reads the bytes): the platform's content is
// fetched next to the local file (under a name the scan ignores) and compared, then dropped.
// Different sizes answer at once, without a download. Failures reach the caller.
bool sameBytes(const BoxFolders& folders, const RemoteResources& resources, const ResourceNode& local,
                 const ResourceNode& remote, const platform::CallContext& context);

// Compares a local file with the platform's (sameBytes above, in a pass); may throw.
using ContentComparison = std::function<bool(const ResourceNode& local, const ResourceNode& remote)>;

// The step before reconciliation that reads bytes: which candidates hold the same bytes. A
// comparison that fails counts as different content (the user settles the item) and is logged.
IdenticalContents identicalContents(const std::vector<SameBytesCandidate>& candidates, const ContentComparison& compare,
                                    const std::optional<platform::LogContext>& log);

}  // namespace tessary::sync
