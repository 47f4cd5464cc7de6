#pragma once
// Sign-in, second factor, token status and renewal, log-off, and the bearer check every
// protected call makes.
#include "state.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

namespace tessary::sim::sign_in {

using json = nlohmann::json;

json login(State& state, const json& body, std::int64_t now);
// kind: "TOTP" (member `code`) or "OTPtel" (member `otp`).
json second_factor(State& state, const std::string& kind, const json& body, std::int64_t now);
json status(State& state, const json& body, std::int64_t now);
void log_off(State& state, const std::string& bearer, std::int64_t now);
// The login of a live bearer token; user_not_authenticated otherwise.
std::string authenticate(const State& state, const std::string& bearer, std::int64_t now);
// Sets every live token of the user to expire at now + expires_in; answers how many.
int expire_tokens(State& state, const std::string& login, std::int64_t expires_in,
                  std::int64_t now);
json remove_notice(State& state, const std::string& login, const json& body);

}  // namespace tessary::sim::sign_in
