#pragma once
#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/platform/auth_record.hpp"

namespace tessary::auth {

// The record itself lives in platform (a call context carries it); here are its stored form,
// the JSON text kept in the credential store, and the rule for its renewal.
using platform::AuthData;

// The stored form: one object with exactly the five members, refreshToken always null.
nlohmann::json to_json(const AuthData& data);
std::string to_stored_text(const AuthData& data);

// Reads a record from parsed JSON: a missing or mistyped member reads as null (false for
// isAuthenticated), so an old or damaged text never crashes and at worst reads as signed out.
AuthData auth_data_from_json(const nlohmann::json& value);

// Reads the stored text; a text that is not a JSON object reads as the signed-out form.
AuthData parse_stored_text(std::string_view text);

// True when the token has to be renewed before use: no expiry known, a negative one, or less
// than one hour (3,600 s) left. With exactly one hour left it is not yet renewed.
bool expires_soon(const AuthData& data, std::chrono::system_clock::time_point now);

inline constexpr std::chrono::seconds renewal_margin{3600};

}  // namespace tessary::auth
