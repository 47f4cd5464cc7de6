#include "core/auth/auth_data.hpp"

#include <gtest/gtest.h>

namespace tessary::auth {
namespace {

using nlohmann::json;
using std::chrono::seconds;
using std::chrono::system_clock;

const system_clock::time_point now = system_clock::time_point(seconds(1'700'000'000));

AuthData with_expiry(std::optional<double> expiration) {
  AuthData data;
  data.login = "demo";
  data.accessToken = "token";
  data.isAuthenticated = true;
  data.expirationTimestamp = expiration;
  return data;
}

TEST(ExpiryRule, RenewsWithinTheLastHourOnly) {
  struct Case {
    std::optional<double> expiration;
    bool expires_soon;
  };
  const double t = 1'700'000'000;
  const Case cases[] = {
      {t + 3601, false},  // more than an hour left
      {t + 3600, false},  // exactly one hour left: not yet
      {t + 3599.5, true},
      {t + 3599, true},
      {t, true},
      {t - 10, true},  // already expired
      {std::nullopt, true},
      {-1, true},
      {t + 86400, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(expires_soon(with_expiry(c.expiration), now), c.expires_soon)
        << "expiration " << (c.expiration ? std::to_string(*c.expiration - t) : "null") << " s ahead";
  }
}

TEST(StoredAuthData, ReadsTheStoredTextWhateverItHolds) {
  struct Case {
    const char* text;
    AuthData expected;
  };
  AuthData full = with_expiry(1'700'003'600);
  AuthData without_login = full;
  without_login.login.reset();
  AuthData signed_out;
  AuthData not_authenticated = full;
  not_authenticated.isAuthenticated = false;

  const Case cases[] = {
      {R"({"login":"demo","accessToken":"token","expirationTimestamp":1700003600,"isAuthenticated":true,"refreshToken":null})",
       full},
      // member order is not significant
      {R"({"isAuthenticated":true,"expirationTimestamp":1700003600,"accessToken":"token","login":"demo"})", full},
      {R"({"accessToken":"token","expirationTimestamp":1700003600,"isAuthenticated":true})", without_login},
      {R"({"login":"demo","accessToken":"token","expirationTimestamp":1700003600})", not_authenticated},
      {R"({"login":5,"accessToken":["x"],"expirationTimestamp":"soon","isAuthenticated":"yes"})", signed_out},
      {R"({"error":"Not found"})", signed_out},
      {"not json at all", signed_out},
      {R"({"login":"demo",)", signed_out},
      {"", signed_out},
      {"[1,2]", signed_out},
      {"null", signed_out},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_stored_text(c.text), c.expected) << c.text;
  }
}

TEST(StoredAuthData, WritesExactlyTheFiveMembersAndReadsThemBack) {
  AuthData data = with_expiry(1'700'003'600);
  const json stored = json::parse(to_stored_text(data));
  EXPECT_EQ(stored, json::parse(R"({"login":"demo","accessToken":"token","expirationTimestamp":1700003600,
                                    "isAuthenticated":true,"refreshToken":null})"));
  EXPECT_TRUE(stored["expirationTimestamp"].is_number_integer());
  EXPECT_EQ(parse_stored_text(to_stored_text(data)), data);

  AuthData fractional = with_expiry(1'700'003'600.25);
  EXPECT_EQ(parse_stored_text(to_stored_text(fractional)), fractional);

  EXPECT_EQ(json::parse(to_stored_text(AuthData{})),
            json::parse(R"({"login":null,"accessToken":null,"expirationTimestamp":null,
                            "isAuthenticated":false,"refreshToken":null})"));
}

TEST(StoredAuthData, UsableNeedsAuthenticationAndAToken) {
  AuthData data = with_expiry(std::nullopt);
  EXPECT_TRUE(data.usable());
  data.accessToken.reset();
  EXPECT_FALSE(data.usable());
  data = with_expiry(std::nullopt);
  data.isAuthenticated = false;
  EXPECT_FALSE(data.usable());
}

}  // namespace
}  // namespace tessary::auth
