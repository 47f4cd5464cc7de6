#pragma once
// Accounts as the seed and the admin API describe them.
#include "state.hpp"

#include <nlohmann/json.hpp>

namespace tessary::sim::accounts {

// Creates the account named by `login` (password required) or, with `existing`, changes
// the members given.
Account& create(State& state, const nlohmann::json& body);
Account& update(State& state, const std::string& login, const nlohmann::json& body);

}  // namespace tessary::sim::accounts
