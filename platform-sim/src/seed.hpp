#pragma once
// Building the platform's state from a seed file (platform-sim/seeds/*.json).
#include "content_store.hpp"
#include "state.hpp"

#include <nlohmann/json.hpp>

namespace tessary::sim {

// The content store is cleared first: a seed describes the whole platform.
State state_from_seed(const nlohmann::json& seed, const ContentStore& store, std::int64_t now);

}  // namespace tessary::sim
