// Sign-in through the stack's TLS front: password, both second factors, token status and
// log-off, and every failure message the client acts on, as envelopes with status 200 (the
// client shows "Failed to fetch" for anything else, so the status matters as much as the text).
#include <chrono>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "integration/support/local_stack.hpp"

namespace {

using nlohmann::json;
using tessary::testing::HttpAnswer;
using tessary::testing::LocalStack;

// Seconds since the epoch, the unit in which expirationTimestamp is compared below.
long long now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The envelope of a 200 answer; fails the test on any other status.
json envelope(const HttpAnswer& answer) {
  // On another status the empty object lets callers go on looking up members without parsing a
  // body that may not be JSON.
  EXPECT_EQ(answer.status, 200) << answer.error << answer.body;
  return answer.status == 200 ? answer.json() : json::object();
}

// Gives a bracketed placeholder when there is no error object or no message, so a comparison with
// an expected message fails and shows what came back instead of throwing.
std::string error_message(const HttpAnswer& answer) {
  auto body = envelope(answer);
  if (!body.contains("error") || !body["error"].is_object()) return "<no error: " + answer.body + ">";
  return body["error"].value("message", "<no message>");
}

class StackSignIn : public ::testing::Test {
 protected:
  void SetUp() override {
    stack_ = &LocalStack::get();
    stack_->reset();
  }

  // The members go to the platform unchanged, so each test chooses the account's flags, such as
  // mfa or password_expired.
  void add_user(json user) const { stack_->admin("POST", "/users", user); }

  // Returns the raw answer because the same call serves sign-ins that succeed and ones that must
  // fail.
  HttpAnswer login(const std::string& login, const std::string& password) const {
    return stack_->api("POST", "/person/login", {{"signin-login", login}, {"signin-password", password}});
  }

  LocalStack* stack_ = nullptr;
};

TEST_F(StackSignIn, PasswordSignInGivesATokenThatWorksUntilLogOff) {
  add_user({{"login", "carol"}, {"password", "carol-secret"}, {"email", "carol@example.test"}});

  auto result = envelope(login("carol", "carol-secret"))["result"];
  // Has to be an ASSERT: the get<std::string>() below throws on anything but a string.
  ASSERT_TRUE(result["auth_token"].is_string()) << result;
  EXPECT_EQ(result["login"], "carol");
  EXPECT_GT(result["expirationTimestamp"].get<long long>(), now_seconds());
  auto token = result["auth_token"].get<std::string>();

  auto me = envelope(stack_->api("GET", "/person/me", nullptr, token));
  EXPECT_EQ(me["result"]["login"], "carol");

  // This call names the token in its body, not in a bearer header, and asks for a renewal.
  auto status = envelope(stack_->api("POST", "/person/statusAuthByToken",
                                     {{"login", "carol"}, {"auth_token", token}, {"renew", true}}))["result"];
  EXPECT_EQ(status["isConnected"], true);
  EXPECT_TRUE(status["auth_token"].is_string());
  // Equality is allowed because timestamps count whole seconds and the renewal may fall within the
  // second of the sign-in.
  EXPECT_GE(status["expirationTimestamp"].get<long long>(), result["expirationTimestamp"].get<long long>());

  auto logoff = envelope(stack_->api("POST", "/person/logoff", nullptr, token));
  EXPECT_TRUE(logoff.contains("result")) << logoff;
  // The very token that worked for /person/me above must now be refused.
  EXPECT_EQ(error_message(stack_->api("GET", "/person/me", nullptr, token)), "user_not_authenticated");
  // For a dead token the status call gives no error: it answers normally, with isConnected false.
  auto after = envelope(stack_->api("POST", "/person/statusAuthByToken",
                                    {{"login", "carol"}, {"auth_token", token}, {"renew", true}}))["result"];
  EXPECT_EQ(after["isConnected"], false);
}

TEST_F(StackSignIn, SecondFactorsGiveATokenOnlyForTheRightCodeOnce) {
  // The two factors differ in path and in the name of the code member, "code" or "otp", so both
  // are kept as data and one body tests them.
  struct Case {
    std::string kind, path, code_member;
  };
  for (const Case& c : {Case{"TOTP", "/totp/authenticate", "code"}, Case{"OTPtel", "/otptel/authenticate", "otp"}}) {
    SCOPED_TRACE(c.kind);
    // Each round starts afresh because it creates dave again, with the other factor switched on.
    stack_->reset();
    // Both codes are set in both rounds, but only the factor under test is listed in mfa and
    // marked as verified. In the TOTP round that gives TOTP_verif true and OTPtel_verif false.
    add_user({{"login", "dave"}, {"password", "dave-secret"}, {"mfa", {c.kind}},
              {"TOTP_verif", c.kind == "TOTP"}, {"OTPtel_verif", c.kind == "OTPtel"},
              {"totp_code", "246810"}, {"otp_code", "135790"}});
    const std::string right_code = c.kind == "TOTP" ? "246810" : "135790";

    // With a second factor active, the right password yields only an intermediate `token`, and no
    // auth_token yet.
    auto first = envelope(login("dave", "dave-secret"))["result"];
    EXPECT_FALSE(first.contains("auth_token") && first["auth_token"].is_string()) << first;
    EXPECT_THAT(first["MFA_activated"].get<std::vector<std::string>>(), ::testing::Contains(c.kind));
    EXPECT_EQ(first[c.kind + "_verif"], true);
    ASSERT_TRUE(first["token"].is_string()) << first;
    auto mfa_token = first["token"].get<std::string>();

    // A wrong code must not use up the intermediate token: the right code is sent with the same
    // token straight afterwards and has to succeed.
    EXPECT_EQ(error_message(stack_->api("POST", c.path, {{c.code_member, "000000"}, {"token", mfa_token}})), "bad-otp");

    auto second = envelope(stack_->api("POST", c.path, {{c.code_member, right_code}, {"token", mfa_token}}))["result"];
    ASSERT_TRUE(second["auth_token"].is_string()) << second;
    EXPECT_EQ(second["login"], "dave");
    EXPECT_GT(second["expirationTimestamp"].get<long long>(), now_seconds());
    auto me = envelope(stack_->api("GET", "/person/me", nullptr, second["auth_token"].get<std::string>()));
    EXPECT_EQ(me["result"]["login"], "dave");

    // A second-factor token serves once.
    EXPECT_EQ(error_message(stack_->api("POST", c.path, {{c.code_member, right_code}, {"token", mfa_token}})),
              "expired-token");
  }
}

TEST_F(StackSignIn, FailuresCarryThePlatformMessages) {
  add_user({{"login", "erin"}, {"password", "erin-secret"}});
  add_user({{"login", "frank"}, {"password", "frank-secret"}, {"password_expired", true}});
  // Only frank belongs to this sphere, which makes it one of others for erin.
  stack_->admin("POST", "/spheres", {{"external_id", "closed_circle"}, {"name", "Closed"}, {"box_enabled", true},
                                     {"members", json::array({{{"login", "frank"}, {"roles", {"ADMIN"}}}})}});
  // The order counts. This token is taken before erin's tokens are expired and `fresh` after it,
  // so the first is refused as a bearer while the second still identifies her in the permission
  // cases.
  const auto expired = stack_->sign_in("erin", "erin-secret");
  stack_->admin("POST", "/users/erin/expire-token", {{"expires_in", 0}});
  const auto fresh = stack_->sign_in("erin", "erin-secret");

  // An empty token means that the call is made without a bearer.
  struct Case {
    const char* what;
    std::string method, path;
    json body;
    std::optional<std::string> token;
    std::string message;
  };
  // Some pairs share a message on purpose of the check: a wrong password reads like an unknown
  // login, and a sphere of others like one that does not exist. Frank's password is correct, so
  // only its expiry can explain his refusal.
  const std::vector<Case> cases{
      {"wrong password", "POST", "/person/login", {{"signin-login", "erin"}, {"signin-password", "nope"}}, {}, "msg-bad-login-passwd"},
      {"unknown login", "POST", "/person/login", {{"signin-login", "nobody"}, {"signin-password", "x"}}, {}, "msg-bad-login-passwd"},
      {"expired password", "POST", "/person/login", {{"signin-login", "frank"}, {"signin-password", "frank-secret"}}, {}, "password-expired"},
      {"unknown second-factor token", "POST", "/totp/authenticate", {{"code", "123456"}, {"token", "no-such-token"}}, {}, "expired-token"},
      {"no bearer", "GET", "/person/me", nullptr, {}, "user_not_authenticated"},
      {"unknown bearer", "GET", "/person/me", nullptr, std::string("forged-token"), "user_not_authenticated"},
      {"expired bearer", "GET", "/me/boxes?page=1", nullptr, expired, "user_not_authenticated"},
      {"sphere of others", "GET", "/me/spheres/closed_circle/rights", nullptr, fresh, "error-no-permission"},
      {"unknown sphere", "GET", "/spheres/no_such_sphere/boxresources", nullptr, fresh, "error-no-permission"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(error_message(stack_->api(c.method, c.path, c.body, c.token)), c.message);
  }
  // Asking for renewal does not revive an expired token: the answer is a normal result with
  // isConnected false and a null auth_token.
  auto status = envelope(stack_->api("POST", "/person/statusAuthByToken",
                                     {{"login", "erin"}, {"auth_token", expired}, {"renew", true}}))["result"];
  EXPECT_EQ(status["isConnected"], false);
  EXPECT_TRUE(status["auth_token"].is_null());
}

TEST_F(StackSignIn, CallsWithoutTheApplicationHeaderAreRefused) {
  add_user({{"login", "gina"}, {"password", "gina-secret"}});
  // Uses https() to state the header list itself, with Content-Type alone. The login and password
  // are right, so the refusal can only be due to the headers.
  auto answer = stack_->https("POST", stack_->api_base_url() + "/person/login",
                              {"Content-Type: application/json"},
                              json{{"signin-login", "gina"}, {"signin-password", "gina-secret"}}.dump());
  EXPECT_EQ(error_message(answer), "error-bad-application");
}

}  // namespace
