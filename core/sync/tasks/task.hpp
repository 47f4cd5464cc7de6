#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/sync/model/resource_node.hpp"

namespace tessary::sync {

// One change the engine carries out: `run` does the work on the platform or on disk and gives
// the node to record (or nothing), `onSuccess` records it in the box's internal tree.
struct Task {
  std::string id;  // the item's key and a suffix naming the kind ("_create_from_local", ...)
  std::function<std::optional<ResourceNode>()> run;
  std::function<void(const std::optional<ResourceNode>&)> onSuccess;
  std::int64_t bytes = 0;  // content the task moves, for progress
};

}  // namespace tessary::sync
