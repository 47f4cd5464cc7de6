/*
 * Turns the sign-in record into JSON text and back, and decides when its token is due for renewal.
 * Writing puts out every member, with null for an unset one; reading takes just the members of the
 * expected type and leaves the others at their defaults. refreshToken is written but not read
 * back.
 */
#include "core/auth/auth_data.hpp"

#include <cmath>

namespace tessary::auth {

using nlohmann::json;

namespace {

// The caller must have checked that the value is an object.
std::optional<std::string> optional_text(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

json to_json(const AuthData& data) {
  json out = json::object();
  out["login"] = data.login ? json(*data.login) : json(nullptr);
  out["accessToken"] = data.accessToken ? json(*data.accessToken) : json(nullptr);
  if (!data.expirationTimestamp) {
    // Below 9e15 a whole double converts to an integer exactly: 1700000000.0 is stored as
    // 1700000000, while 1700000000.5 stays a double. NaN and infinity fail this test.
    out["expirationTimestamp"] = nullptr;
  } else if (double t = *data.expirationTimestamp; std::trunc(t) == t && std::abs(t) < 9e15) {
    // Whole seconds stay integers, so the stored text reads like the platform's answer.
    out["expirationTimestamp"] = static_cast<std::int64_t>(t);
  } else {
    out["expirationTimestamp"] = t;
  }
  out["isAuthenticated"] = data.isAuthenticated;
  out["refreshToken"] = nullptr;
  return out;
}

std::string to_stored_text(const AuthData& data) { return to_json(data).dump(); }

AuthData auth_data_from_json(const json& value) {
  AuthData data;
  if (!value.is_object()) return data;
  data.login = optional_text(value, "login");
  data.accessToken = optional_text(value, "accessToken");
  if (auto it = value.find("expirationTimestamp"); it != value.end() && it->is_number()) {
    data.expirationTimestamp = it->get<double>();
  }
  if (auto it = value.find("isAuthenticated"); it != value.end() && it->is_boolean()) {
    data.isAuthenticated = it->get<bool>();
  }
  return data;
}

AuthData parse_stored_text(std::string_view text) {
  json parsed = json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) return AuthData{};
  return auth_data_from_json(parsed);
}

bool expires_soon(const AuthData& data, std::chrono::system_clock::time_point now) {
  if (!data.expirationTimestamp || *data.expirationTimestamp < 0) return true;
  using namespace std::chrono;
  const double now_seconds = duration<double>(now.time_since_epoch()).count();
  // With an expiry of 10000 the limit is 6400: at 6400 the token is kept, at 6400.5 it is due.
  return now_seconds > *data.expirationTimestamp - static_cast<double>(renewal_margin.count());
}

}  // namespace tessary::auth
