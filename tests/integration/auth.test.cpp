// Sign-in, second factor, the sign-in check, renewal and log-off of the core against the local
// stack (TLS, the stand-in platform), with the real Secret Service of scripts/lib/test-session.
#include "core/auth/auth.hpp"

#include <gtest/gtest.h>

#include <mutex>

#include "core/auth/auth_services.hpp"
#include "core/commands/auth_commands.hpp"
#include "core/commands/dispatcher.hpp"
#include "core/platform/env.hpp"
#include "core/platform/runtime.hpp"
#include "integration/support/local_stack.hpp"
#include "unit/support/recording_shell.hpp"

namespace tessary::auth {
namespace {

using nlohmann::json;
using testing::LocalStack;

// Wall-clock seconds since the Unix epoch, on the same scale as expirationTimestamp, so that +
// 3600 means one hour from now.
double now_seconds() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Runs the call and returns the message of the Failure it throws. Without one it returns "<no
// failure>", which matches no expected message, so a call that wrongly succeeds shows up in the
// comparison. An exception of another type is not caught here and fails the test.
template <typename Call>
std::string failure_of(Call&& call) {
  try {
    call();
  } catch (const Failure& failure) {
    return failure.message();
  }
  return "<no failure>";
}

// Gives each test a reset stack and an empty credential store, and records every reported state
// change in events_. The store is the session's keyring, not memory, so records outlive an
// AuthServices object and have to be deleted on both sides of a test.
class SignInAgainstThePlatform : public ::testing::Test {
 protected:
  void SetUp() override {
    stack_ = &LocalStack::get();
    stack_->reset();
    platform::env::write_environment();
    services_ = std::make_unique<AuthServices>();
    services_->store().delete_auth_data();
    services_->auth().on_state_change([this](bool signed_in) {
      std::lock_guard lock(mutex_);
      events_.push_back(signed_in);
    });
  }
  void TearDown() override {
    // GoogleTest calls TearDown even when SetUp threw, and then services_ may still be null.
    if (services_) services_->store().delete_auth_data();
  }

  AuthContext& auth() { return services_->auth(); }
  std::string stored() { return services_->store().get_auth_data(); }
  // Copies the list under the lock, so a comparison never reads it while the callback appends.
  std::vector<bool> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // What the platform says of the token: the login it belongs to, or its error message.
  std::string whose(const std::string& token) const {
    // A refused token is an answer here, not an exception: "demo" while the token is valid,
    // "user_not_authenticated" after log-off.
    const json answer = stack_->api("GET", "/person/me", nullptr, token).json();
    return answer.contains("result") ? answer["result"]["login"].get<std::string>()
                                     : answer["error"]["message"].get<std::string>();
  }

  LocalStack* stack_ = nullptr;
  std::unique_ptr<AuthServices> services_;
  std::mutex mutex_;
  std::vector<bool> events_;
};

TEST_F(SignInAgainstThePlatform, PasswordSignInStoresAUsableRecord) {
  EXPECT_EQ(auth().sign_in("demo", "demo").status, SignInResult::Status::signed_in);
  const AuthData data = auth().auth_data();
  // Stops the test here, because the lines below dereference fields that an unusable record may
  // lack.
  ASSERT_TRUE(data.usable());
  EXPECT_EQ(data.login, "demo");
  EXPECT_GT(*data.expirationTimestamp, now_seconds() + 3600);
  // Memory and store must hold the same record, since a later start has only the stored text.
  EXPECT_EQ(parse_stored_text(stored()), data);
  EXPECT_EQ(whose(*data.accessToken), "demo");
  EXPECT_EQ(events(), std::vector<bool>{true});

  // The screens' calls go out with the record's token.
  const json profile = auth().api_client(auth().call_context("ProfileItem")).get("/person/me");
  EXPECT_EQ(profile["login"], "demo");
}

TEST_F(SignInAgainstThePlatform, SecondFactorOfEachKind) {
  struct Case {
    const char* login;
    const char* kind;
    const char* code;
  };
  // Each of these logins has its own name as password. The cases share one store, so each has to
  // end signed out.
  for (const Case& c : {Case{"mfa", "TOTP", "123456"}, Case{"otp", "OTPtel", "654321"},
                        Case{"both", "TOTP", "123456"}}) {
    SCOPED_TRACE(c.login);
    const SignInResult first = auth().sign_in(c.login, c.login);
    ASSERT_EQ(first.status, SignInResult::Status::second_factor);
    EXPECT_EQ(first.mfaType, c.kind);
    EXPECT_EQ(stored(), std::string(not_found_text));  // nothing until the second step
    EXPECT_FALSE(auth().signed_in());

    // The token from the first step identifies the pending sign-in; the same one is sent again
    // with the right code.
    EXPECT_EQ(failure_of([&] { auth().second_factor("000000", first.token, first.mfaType); }), "bad-otp");
    // A wrong code keeps the step open: the right one still signs in.
    EXPECT_EQ(auth().second_factor(c.code, first.token, first.mfaType), SecondFactorResult::signed_in);
    EXPECT_EQ(parse_stored_text(stored()).login, c.login);
    EXPECT_EQ(whose(*auth().auth_data().accessToken), c.login);
    // Empties the store for the next login, whose first check expects nothing stored.
    auth().log_off(auth().call_context("ProfileItem"));
  }
}

TEST_F(SignInAgainstThePlatform, EachFailureCarriesThePlatformsMessage) {
  EXPECT_EQ(failure_of([&] { auth().sign_in("demo", "wrong"); }), "msg-bad-login-passwd");
  EXPECT_EQ(failure_of([&] { auth().sign_in("nobody", "demo"); }), "msg-bad-login-passwd");
  EXPECT_EQ(failure_of([&] { auth().sign_in("expired", "expired"); }), "password-expired");
  EXPECT_EQ(failure_of([&] { auth().sign_in("u2f", "u2f"); }), "error-login-failure");
  // No first step came before this: a token the platform never issued is reported like one that
  // has run out.
  EXPECT_EQ(failure_of([&] { auth().second_factor("123456", "made-up", "TOTP"); }), "expired-token");

  stack_->admin("POST", "/faults", {{"path_prefix", "/api/person/login"}, {"status", 500}});
  EXPECT_EQ(failure_of([&] { auth().sign_in("demo", "demo"); }), "Failed to fetch");
  stack_->admin("POST", "/faults", {{"path_prefix", "/api/person/login"}, {"drop", true}});
  // The text for a dropped connection is not pinned, only that a Failure with some message
  // arrives.
  const std::string dropped = failure_of([&] { auth().sign_in("demo", "demo"); });
  EXPECT_NE(dropped, "<no failure>");
  EXPECT_FALSE(dropped.empty());

  // Checked once for all the attempts above: none may leave a record, a signed-in state or an
  // event.
  EXPECT_EQ(stored(), std::string(not_found_text));
  EXPECT_FALSE(auth().signed_in());
  EXPECT_TRUE(events().empty());
}

TEST_F(SignInAgainstThePlatform, TheCheckAtStartUsesAndRenewsTheStoredRecord) {
  auth().sign_in("demo", "demo");
  const AuthData signed_in = auth().auth_data();

  // A new start: nothing in memory, the record in the store.
  AuthServices restart;
  EXPECT_TRUE(restart.auth().check());
  EXPECT_EQ(restart.auth().auth_data().login, "demo");
  // Equality is allowed, as the check may keep the expiry it found; it must not bring it forward.
  EXPECT_GE(*restart.auth().auth_data().expirationTimestamp, *signed_in.expirationTimestamp);
  // Whatever the check holds in memory afterwards must also be what is stored.
  EXPECT_EQ(parse_stored_text(stored()), restart.auth().auth_data());

  // The platform no longer knows the token: signed out, but the record stays stored.
  stack_->admin("POST", "/users/demo/expire-token");
  // Another new object, so the answer cannot come from the sign-in restart still holds in memory.
  AuthServices later;
  EXPECT_FALSE(later.auth().check());
  EXPECT_FALSE(later.auth().signed_in());
  EXPECT_EQ(parse_stored_text(stored()).login, "demo");

  // Nothing stored: signed out at once.
  services_->store().delete_auth_data();
  AuthServices fresh;
  EXPECT_FALSE(fresh.auth().check());
}

TEST_F(SignInAgainstThePlatform, RenewalReplacesAnExpiringTokenEverywhere) {
  // Makes renewal hand out a different token; otherwise comparing the tokens could not tell a
  // renewed record from the old one.
  stack_->admin("PUT", "/settings", {{"rotate_token_on_renew", true}});
  auth().sign_in("demo", "demo");
  AuthData expiring = auth().auth_data();
  // Only the local expiry changes; the platform still accepts the token. Ten minutes left is close
  // enough to expiry to trigger renewal, while the more than 3600 seconds of a new token is not.
  expiring.expirationTimestamp = now_seconds() + 600;
  auth().set_auth_data(expiring);

  const AuthData renewed = auth().renew_access_token();
  ASSERT_TRUE(renewed.usable());
  EXPECT_NE(renewed.accessToken, expiring.accessToken);
  EXPECT_GT(*renewed.expirationTimestamp, now_seconds() + 3600);
  EXPECT_EQ(auth().auth_data(), renewed);
  EXPECT_EQ(parse_stored_text(stored()), renewed);
  EXPECT_EQ(whose(*renewed.accessToken), "demo");

  // Far from expiry: used as it is.
  EXPECT_EQ(auth().renew_access_token(), renewed);
}

TEST_F(SignInAgainstThePlatform, LogOffEndsTheTokenAndRemovesTheStoredRecord) {
  auth().sign_in("demo", "demo");
  // Kept aside because the record is gone after log-off, and the platform must still be asked
  // about this token.
  const std::string token = *auth().auth_data().accessToken;

  stack_->admin("POST", "/faults", {{"path_prefix", "/api/person/logoff"}, {"status", 503}});
  // A log-off the platform did not confirm changes nothing locally, so the user can try again with
  // the same token.
  EXPECT_EQ(failure_of([&] { auth().log_off(auth().call_context("ProfileItem")); }), "Failed to fetch");
  EXPECT_TRUE(auth().signed_in());
  EXPECT_EQ(parse_stored_text(stored()).accessToken, token);

  // The fault hit only the first attempt; this one goes through without clearing it.
  auth().log_off(auth().call_context("ProfileItem"));
  EXPECT_FALSE(auth().signed_in());
  EXPECT_EQ(stored(), std::string(not_found_text));
  EXPECT_EQ(whose(token), "user_not_authenticated");
  // The failed log-off adds no event.
  EXPECT_EQ(events(), (std::vector<bool>{true, false}));
}

TEST_F(SignInAgainstThePlatform, TheCommandsOfTheScreens) {
  test_support::RecordingShell shell;
  platform::Runtime runtime(2);
  auto table = std::make_shared<commands::CommandTable>();
  commands::add_auth_commands(*table, *services_);
  // Connected before the first command, so the shell sees every state change checked at the end.
  commands::announce_auth_state(*services_, shell);
  commands::Dispatcher dispatcher(shell, runtime, table);
  const auto call = [&](const std::string& name, const json& args = json::object()) {
    return test_support::call(dispatcher, name, args);
  };

  auto outcome = call("auth_sign_in", {{"login", "demo"}, {"password", "wrong"}});
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.value, "msg-bad-login-passwd");

  outcome = call("auth_sign_in", {{"login", "mfa"}, {"password", "mfa"}});
  ASSERT_TRUE(outcome.ok);
  EXPECT_EQ(outcome.value["status"], "second_factor");
  EXPECT_EQ(outcome.value["mfaType"], "TOTP");
  EXPECT_EQ(outcome.value["credentialStore"], "ok");
  // The token is copied into the arguments before the assignment replaces outcome.
  outcome = call("auth_second_factor",
                 {{"code", "123456"}, {"token", outcome.value["token"]}, {"mfaType", "TOTP"}});
  // Comparing the dumped text also pins the order of the members, which comparing parsed objects
  // might not.
  EXPECT_EQ(outcome.value.dump(), R"({"status":"signed_in","credentialStore":"ok"})");
  EXPECT_EQ(call("auth_log_off").value, nullptr);

  outcome = call("auth_sign_in", {{"login", "demo"}, {"password", "demo"}});
  EXPECT_EQ(outcome.value.dump(), R"({"status":"signed_in","credentialStore":"ok"})");
  EXPECT_EQ(call("auth_current").value.dump(), R"({"login":"demo","isAuthenticated":true})");
  EXPECT_EQ(call("auth_check").value.dump(), R"({"signedIn":true,"credentialStore":"ok"})");
  EXPECT_EQ(call("get_profile").value["fname"], "Demo");
  const auto page = call("get_boxes_page", {{"page", 1}});
  ASSERT_TRUE(page.ok) << page.value;
  EXPECT_TRUE(page.value["data"].is_array());
  EXPECT_TRUE(page.value.contains("pagination"));
  // Pages count from 1, so 0 is refused.
  EXPECT_FALSE(call("get_boxes_page", {{"page", 0}}).ok);
  EXPECT_EQ(call("remove_install_notice").value, nullptr);
  // Asks the platform itself, because the command's null reply does not show that the notice is
  // gone.
  EXPECT_EQ(stack_->admin("GET", "/users/demo")["notices"], json::array());

  // The base store commands see the same item.
  EXPECT_EQ(parse_stored_text(call("get_auth_data").value.get<std::string>()).login, "demo");

  EXPECT_EQ(call("auth_log_off").value, nullptr);
  EXPECT_EQ(call("auth_current").value.dump(), R"({"login":null,"isAuthenticated":false})");
  EXPECT_EQ(call("get_auth_data").value, std::string(not_found_text));
  EXPECT_EQ(call("get_profile").value, "");  // AuthenticationError: no token, nothing asked
  EXPECT_EQ(call("auth_check").value.dump(), R"({"signedIn":false,"credentialStore":"ok"})");

  // Two rounds of sign-in and log-off give true, false, true, false. The wrong password and the
  // pending second factor must add nothing.
  std::vector<json> states;
  for (const auto& event : shell.events()) {
    if (event.name == "auth://state") states.push_back(event.payload);
  }
  // nlohmann::json reads a list of string-first pairs as an object, so the inner braces give
  // {"signedIn":true}, not an array.
  const std::vector<json> expected = {{{"signedIn", true}}, {{"signedIn", false}},
                                      {{"signedIn", true}}, {{"signedIn", false}}};
  EXPECT_EQ(states, expected);
  // Joined while the dispatcher and the table still exist; at the end of the scope both are
  // destroyed before runtime.
  runtime.join();
}

}  // namespace
}  // namespace tessary::auth
