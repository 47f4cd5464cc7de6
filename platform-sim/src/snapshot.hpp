#pragma once
// The saved form of the whole state (DATA/state.json). Secrets are only kept hashed.
#include "state.hpp"

#include <nlohmann/json.hpp>

namespace tessary::sim {

nlohmann::json snapshot_of(const State& state);
State state_from_snapshot(const nlohmann::json& snapshot);

}  // namespace tessary::sim
