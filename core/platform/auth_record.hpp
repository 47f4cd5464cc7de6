#pragma once
#include <optional>
#include <string>

namespace tessary::platform {

// The signed-in user's record, in memory: what a call context carries and sends. Defined here,
// below auth, so the platform's calls read it without depending on auth; auth keeps its stored
// form and renewal (core/auth/auth_data.hpp). Member names are those of the stored text, so a
// record written by one version reads in another.
struct AuthData {
  std::optional<std::string> login;
  std::optional<std::string> accessToken;
  // Seconds since the Unix epoch (UTC); the platform may send a fractional number.
  std::optional<double> expirationTimestamp;
  bool isAuthenticated = false;

  // Signed in as far as the client knows: a token check or sign-in succeeded and a token is held.
  bool usable() const { return isAuthenticated && accessToken.has_value(); }

  friend bool operator==(const AuthData&, const AuthData&) = default;
};

}  // namespace tessary::platform
