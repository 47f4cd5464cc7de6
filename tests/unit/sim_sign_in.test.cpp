// The stand-in platform's sign-in, token and boxes-list rules, and its fault table.
#include "content_store.hpp"
#include "faults.hpp"
#include "platform_error.hpp"
#include "seed.hpp"
#include "sign_in.hpp"
#include "spheres.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

namespace tessary::sim {
namespace {

using json = nlohmann::json;
// Every call that depends on time is given it as an argument, so these tests move past an expiry
// by adding seconds to this fixed instant instead of sleeping.
constexpr std::int64_t now = 1'700'000'000;

// Each test gets its own state, built from the same seed file, and its own content directory. The
// calls under test change that state in place, so within a test the order of steps matters: a
// token consumed or a member removed stays so for the lines that follow.
class SimSignIn : public ::testing::Test {
protected:
  void SetUp() override {
    // The random suffix keeps test processes that run at the same time out of each other's
    // directory, which matters because TearDown deletes it whole.
    dir_ = std::filesystem::temp_directory_path() /
           ("sim-sign-in-" + std::to_string(std::random_device{}()));
    store_ = std::make_unique<ContentStore>(dir_);
    std::ifstream in(std::string(TESSARY_SIM_SEEDS_DIR) + "/test.json");
    // The store has to exist by now, because building the state takes a reference to it.
    state_ = state_from_seed(json::parse(in), *store_, now);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  json login(const std::string& name, const std::string& password) {
    return sign_in::login(state_, {{"signin-login", name}, {"signin-password", password}}, now);
  }
  // Turns a refusal into its text so that it can be compared in one line; "accepted" means nothing
  // was thrown. Only PlatformError is caught, so any other exception, such as a JSON type error,
  // escapes and fails the test instead of passing for a refusal.
  std::string refusal_of(const std::function<void()>& action) {
    try {
      action();
    } catch (const PlatformError& e) {
      return e.what();
    }
    return "accepted";
  }

  std::filesystem::path dir_;
  std::unique_ptr<ContentStore> store_;
  State state_;
};

// A correct password gives one of two answers: an access token straight away, or a token that is
// good only for the second-factor step. The cases also show that an e-mail address works as the
// login.
TEST_F(SimSignIn, LoginAnswersATokenOrASecondFactorStep) {
  struct Case {
    std::string login, password;
    bool access_token;       // auth_token present
    bool second_factor;      // second-factor token present
  };
  const std::vector<Case> cases = {
      {"demo", "demo", true, false},
      {"demo@example.test", "demo", true, false},
      {"mfa", "mfa", false, true},
      {"otp", "otp", false, true},
      {"both", "both", false, true},
      {"u2f", "u2f", false, true},
  };
  for (const auto& c : cases) {
    const json answer = login(c.login, c.password);
    EXPECT_EQ(answer.contains("auth_token"), c.access_token) << c.login;
    // The "token" key has to be present in both kinds of answer, since at() throws on a missing
    // key. For a plain sign-in it holds something other than a string.
    EXPECT_EQ(answer.at("token").is_string(), c.second_factor) << c.login;
    if (c.access_token) {
      EXPECT_EQ(answer.at("expirationTimestamp"), now + 86400);
    }
  }
  const json both = login("both", "both");
  // JSON arrays compare in order, so TOTP has to come before OTPtel.
  EXPECT_EQ(both.at("MFA_activated"), json({"TOTP", "OTPtel"}));
  EXPECT_TRUE(both.at("TOTP_verif").get<bool>());
  EXPECT_TRUE(both.at("OTPtel_verif").get<bool>());
}

TEST_F(SimSignIn, LoginRefusals) {
  EXPECT_EQ(refusal_of([&] { login("demo", "wrong"); }), "msg-bad-login-passwd");
  // An unknown login gets the same text as a wrong password, so the answer does not tell which
  // accounts exist.
  EXPECT_EQ(refusal_of([&] { login("nobody", "demo"); }), "msg-bad-login-passwd");
  EXPECT_EQ(refusal_of([&] { login("", ""); }), "msg-bad-login-passwd");
  // A login that is a number is refused like bad credentials; it must not surface as a JSON type
  // error.
  EXPECT_EQ(refusal_of([&] { sign_in::login(state_, {{"signin-login", 3}}, now); }), "msg-bad-login-passwd");
  EXPECT_EQ(refusal_of([&] { login("expired", "expired"); }), "password-expired");
  // The expired password is reported only to someone who gave it correctly. Checking expiry before
  // the password would break this line.
  EXPECT_EQ(refusal_of([&] { login("expired", "nope"); }), "msg-bad-login-passwd");
}

TEST_F(SimSignIn, SecondFactorCodesAndTokens) {
  const std::string token = login("mfa", "mfa").at("token");
  // The refused attempts and the successful one share one token, so their order is part of the
  // test.
  EXPECT_EQ(refusal_of([&] { sign_in::second_factor(state_, "TOTP", {{"code", "000000"}, {"token", token}}, now); }),
            "bad-otp");
  EXPECT_EQ(refusal_of([&] { sign_in::second_factor(state_, "OTPtel", {{"otp", "123456"}, {"token", token}}, now); }),
            "bad-otp") << "a kind the account does not use";
  // A wrong code leaves the token usable; a right one consumes it.
  const json signed_in = sign_in::second_factor(state_, "TOTP", {{"code", "123456"}, {"token", token}}, now);
  EXPECT_EQ(signed_in.at("login"), "mfa");
  EXPECT_EQ(sign_in::authenticate(state_, signed_in.at("auth_token"), now), "mfa");
  // The same correct code that worked above now fails because its token is used up, hence
  // "expired-token" and not "bad-otp".
  EXPECT_EQ(refusal_of([&] { sign_in::second_factor(state_, "TOTP", {{"code", "123456"}, {"token", token}}, now); }),
            "expired-token");

  const std::string sms = login("otp", "otp").at("token");
  // The text blames the token and not the code: 301 seconds after the password step it is no
  // longer accepted. A token that was never issued gets the same answer below.
  EXPECT_EQ(refusal_of([&] { sign_in::second_factor(state_, "OTPtel", {{"otp", "654321"}, {"token", sms}}, now + 301); }),
            "expired-token");
  EXPECT_EQ(refusal_of([&] { sign_in::second_factor(state_, "OTPtel", {{"otp", "654321"}, {"token", "forged"}}, now); }),
            "expired-token");
}

TEST_F(SimSignIn, TokenStatusRenewalAndLogOff) {
  const std::string token = login("demo", "demo").at("auth_token");
  // Without renewal the expiry stays where the sign-in put it: asked at now + 10, the answer is
  // still now + 86400.
  const json checked = sign_in::status(state_, {{"login", "demo"}, {"auth_token", token}, {"renew", false}}, now + 10);
  EXPECT_TRUE(checked.at("isConnected").get<bool>());
  EXPECT_EQ(checked.at("expirationTimestamp"), now + 86400);

  const json renewed = sign_in::status(state_, {{"login", ""}, {"auth_token", token}, {"renew", true}}, now + 100);
  EXPECT_TRUE(renewed.at("isConnected").get<bool>()) << "an empty login is accepted";
  EXPECT_EQ(renewed.at("auth_token"), token);
  // A renewal counts a full day from the moment it is made, not from the old expiry.
  EXPECT_EQ(renewed.at("expirationTimestamp"), now + 100 + 86400);
  // This instant is 50 seconds past the first expiry and 50 seconds before the renewed one, so it
  // passes only if the renewal was stored and not merely reported.
  EXPECT_NO_THROW(sign_in::authenticate(state_, token, now + 86400 + 50));

  // The token itself is still good here. A login that is given must match the token's owner, while
  // the empty one above was let through, and a mismatch is answered as not connected instead of
  // being thrown.
  EXPECT_FALSE(sign_in::status(state_, {{"login", "alice"}, {"auth_token", token}, {"renew", true}}, now)
                   .at("isConnected").get<bool>()) << "another user's login";
  EXPECT_FALSE(sign_in::status(state_, {{"login", "demo"}, {"auth_token", "unknown"}, {"renew", true}}, now)
                   .at("isConnected").get<bool>());

  sign_in::log_off(state_, token, now + 200);
  EXPECT_EQ(refusal_of([&] { sign_in::authenticate(state_, token, now + 201); }), "user_not_authenticated");
  // Logging off needs a valid token itself, so a second log-off is refused like any other call
  // with a dead token.
  EXPECT_EQ(refusal_of([&] { sign_in::log_off(state_, token, now + 202); }), "user_not_authenticated");
}

// With rotation on, a renewal issues a second token and does not extend the first. At now + 200
// both work; at now + 86450 the old one has passed its expiry of now + 86400, while the new one
// lasts until now + 86500.
TEST_F(SimSignIn, RotatedTokensLeaveTheOldOneValidUntilItsExpiry) {
  state_.settings.rotate_token_on_renew = true;
  const std::string token = login("demo", "demo").at("auth_token");
  const json renewed = sign_in::status(state_, {{"login", "demo"}, {"auth_token", token}, {"renew", true}}, now + 100);
  EXPECT_NE(renewed.at("auth_token"), token);
  EXPECT_EQ(sign_in::authenticate(state_, token, now + 200), "demo");
  EXPECT_EQ(sign_in::authenticate(state_, renewed.at("auth_token"), now + 86400 + 50), "demo");
  EXPECT_EQ(refusal_of([&] { sign_in::authenticate(state_, token, now + 86400 + 50); }), "user_not_authenticated");
}

TEST_F(SimSignIn, ExpiredTokensAreRefusedAndNotRenewed) {
  const std::string token = login("demo", "demo").at("auth_token");
  // Demo has signed in once in this test, so one token is affected. It is refused in that very
  // second, at now + 5, not just from the next one on.
  EXPECT_EQ(sign_in::expire_tokens(state_, "demo", 0, now + 5), 1);
  EXPECT_EQ(refusal_of([&] { sign_in::authenticate(state_, token, now + 5); }), "user_not_authenticated");
  // A renewal must not revive an expired token, or a client could keep a session going after its
  // end.
  EXPECT_FALSE(sign_in::status(state_, {{"login", "demo"}, {"auth_token", token}, {"renew", true}}, now + 6)
                   .at("isConnected").get<bool>());
}

TEST_F(SimSignIn, BoxesArePagedAndListOnlyEnabledBoxesOfMemberships) {
  auto external_ids = [](const json& page) {
    std::vector<std::string> out;
    for (const auto& box : page.at("data")) out.push_back(box.at("external_id"));
    return out;
  };
  // The order is checked as well as the content. Demo can read the options of disabled_box, as the
  // membership test shows, yet that box is missing here because it is not enabled.
  EXPECT_EQ(external_ids(spheres::boxes_page(state_, "demo", 1)), (std::vector<std::string>{"test_box", "empty_box"}));
  const json first = spheres::boxes_page(state_, "demo", 1).at("data").at(0);
  EXPECT_EQ(first.at("organization"), json({{"id", 1}, {"name", "Acme"}}));
  // A box without an organization still carries the key, with null as its value.
  EXPECT_TRUE(spheres::boxes_page(state_, "demo", 1).at("data").at(1).at("organization").is_null());

  spheres::add_boxes(state_, "demo", {{"count", 25}});
  const json page1 = spheres::boxes_page(state_, "demo", 1);
  const json page2 = spheres::boxes_page(state_, "demo", 2);
  EXPECT_EQ(page1.at("data").size(), 20u);
  EXPECT_EQ(page1.at("pagination").at("per_page"), 20);
  // The two seeded boxes and the 25 added make 27: 20 on the first page and 7 on the second. A
  // page past the end is empty, whereas page 0 is refused because pages count from 1.
  EXPECT_EQ(page1.at("pagination").at("total"), 27);
  EXPECT_EQ(page2.at("data").size(), 7u);
  EXPECT_TRUE(spheres::boxes_page(state_, "demo", 3).at("data").empty());
  EXPECT_EQ(refusal_of([&] { spheres::boxes_page(state_, "demo", 0); }), "error-invalid-parameter");
}

TEST_F(SimSignIn, RightsAndOptionsNeedMembership) {
  EXPECT_EQ(spheres::rights(state_, "alice", "test_box").at("default"), json({"ADMIN"}));
  EXPECT_FALSE(spheres::options(state_, "demo", "disabled_box").at("BOX").at("enabled").get<bool>());
  EXPECT_EQ(refusal_of([&] { spheres::rights(state_, "demo", "alice_only"); }), "error-no-permission");
  // A sphere that does not exist is refused in the same words as one the user does not belong to,
  // so the answer does not reveal which it is.
  EXPECT_EQ(refusal_of([&] { spheres::rights(state_, "demo", "no_such_sphere"); }), "error-no-permission");

  // Both calls below append to this one object and it is not emptied between them. The removal
  // leaves message 0, and the update adds messages 1 and 2.
  Effects effects;
  spheres::remove_member(state_, "test_box", "demo", "alice", effects);
  EXPECT_EQ(refusal_of([&] { spheres::rights(state_, "demo", "test_box"); }), "error-no-permission");
  ASSERT_EQ(effects.messages.size(), 1u);
  const json message = json::parse(effects.messages[0].payload);
  EXPECT_EQ(message.at("data").at("event"), "removeMember");
  EXPECT_EQ(message.at("data").at("data").at("externalId"), "test_box");

  // Changing two fields in one update sends two messages, the new name first and then the box
  // refresh.
  spheres::update(state_, "test_box", {{"name", "New name"}, {"box_enabled", false}}, "alice", effects);
  ASSERT_EQ(effects.messages.size(), 3u);
  const json renamed = json::parse(effects.messages[1].payload).at("data");
  EXPECT_EQ(renamed.at("event"), "sphere");
  EXPECT_EQ(renamed.at("action"), "update_name");
  EXPECT_EQ(renamed.at("data").at("name"), "New name");
  EXPECT_EQ(json::parse(effects.messages[2].payload).at("data").at("event"), "onRefreshBox");
}

// The first rule answers two GETs, and the second, with no count given, answers one request of any
// method. The /files request uses up neither. The first GET takes the first rule although both
// match, so the earlier rule wins; the PUT takes the second, and the next GET ends the first.
TEST(SimFaults, RulesMatchMethodAndPrefixForTheirCount) {
  FaultTable faults;
  faults.add({{"method", "GET"}, {"path_prefix", "/api/boxresources"}, {"count", 2}, {"status", 500}});
  faults.add({{"path_prefix", "/api/"}, {"drop", true}});
  EXPECT_FALSE(faults.take("GET", "/files/1").has_value());
  EXPECT_EQ(faults.take("GET", "/api/boxresources/5")->status, 500);
  EXPECT_TRUE(faults.take("PUT", "/api/boxresources/5")->drop) << "method mismatch falls to the next rule";
  EXPECT_EQ(faults.take("GET", "/api/boxresources/5/children")->status, 500);
  EXPECT_FALSE(faults.take("GET", "/api/boxresources/5").has_value()) << "both rules used up";

  // In turn: a prefix outside the API, no effect named, a status that is not an HTTP one, two
  // effects at once, and a count that could not match anything.
  for (const json& bad : {json{{"path_prefix", "/admin"}, {"status", 500}},
                          json{{"path_prefix", "/api"}},
                          json{{"path_prefix", "/api"}, {"status", 42}},
                          json{{"path_prefix", "/api"}, {"status", 500}, {"drop", true}},
                          json{{"path_prefix", "/api"}, {"status", 500}, {"count", 0}}}) {
    EXPECT_THROW(faults.add(bad), PlatformError) << bad.dump();
  }
  // A count of -1 does not run out, so only clear() ends this rule. Getting 503 also shows that
  // the refused /api rules above were not kept, since an earlier one would have answered first.
  faults.add({{"path_prefix", "/api"}, {"status", 503}, {"count", -1}});
  for (int i = 0; i < 3; ++i) EXPECT_EQ(faults.take("POST", "/api/x")->status, 503);
  faults.clear();
  EXPECT_FALSE(faults.take("POST", "/api/x").has_value());
}

}  // namespace
}  // namespace tessary::sim
