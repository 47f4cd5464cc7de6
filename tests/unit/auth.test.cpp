// The sign-in protocol against a scripted platform on 127.0.0.1, with the credential store
// kept in memory (the real store has its own integration test).
#include "core/auth/auth.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "support/local_http_server.hpp"

namespace tessary::auth {
namespace {

using nlohmann::json;
using std::chrono::seconds;
using std::chrono::system_clock;
using testing::LocalHttpServer;
using testing::RawAnswer;
using testing::RawRequest;

constexpr double now_seconds = 1'700'000'000;

class MemoryStore final : public CredentialStore {
 public:
  std::string get_auth_data() override {
    std::lock_guard lock(mutex_);
    return stored_ ? *stored_ : std::string(not_found_text);
  }
  void set_auth_data(const std::string& value) override {
    std::lock_guard lock(mutex_);
    stored_ = value;
    ++writes_;
  }
  void delete_auth_data() override {
    std::lock_guard lock(mutex_);
    stored_.reset();
  }
  std::optional<AuthData> stored() {
    std::lock_guard lock(mutex_);
    if (!stored_) return std::nullopt;
    return parse_stored_text(*stored_);
  }
  int writes() {
    std::lock_guard lock(mutex_);
    return writes_;
  }

 private:
  std::mutex mutex_;
  std::optional<std::string> stored_;
  int writes_ = 0;
};

// The platform's answers by path; every request is recorded by the server.
class SignIn : public ::testing::Test {
 protected:
  SignIn()
      : server_([this](const RawRequest& request) { return answer(request); }),
        auth_(store_, [this] { return settings(); },
              [] { return system_clock::time_point(seconds(static_cast<long>(now_seconds))); }) {
    auth_.on_state_change([this](bool signed_in) {
      std::lock_guard lock(mutex_);
      events_.push_back(signed_in);
    });
  }

  platform::ApiSettings settings() const {
    platform::ApiSettings s;
    s.apiBaseUrl = server_.base_url() + "/api";
    s.clientId = "tessarydrive";
    s.clientToken = "abc";
    s.version = "1.2.0";
    s.hosts = platform::PlatformHosts::of_base_url(server_.base_url()).with_plain_loopback();
    return s;
  }

  RawAnswer answer(const RawRequest& request) {
    std::unique_lock lock(mutex_);
    arrived_ = true;
    held_.notify_all();
    held_.wait(lock, [this] { return !hold_; });
    auto it = answers_.find(request.target);
    if (it == answers_.end()) return RawAnswer{404, ""};
    return it->second;
  }

  void answer_with(const std::string& path, const json& result) {
    std::lock_guard lock(mutex_);
    answers_["/api" + path] = RawAnswer{200, json{{"result", result}}.dump()};
  }
  void answer_raw(const std::string& path, RawAnswer raw) {
    std::lock_guard lock(mutex_);
    answers_["/api" + path] = std::move(raw);
  }

  std::vector<RawRequest> requests_to(const std::string& path) const {
    std::vector<RawRequest> out;
    for (const RawRequest& request : server_.requests()) {
      if (request.target == "/api" + path) out.push_back(request);
    }
    return out;
  }

  std::vector<bool> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

  static AuthData record(std::optional<double> expiration, std::string token = "old-token") {
    AuthData data;
    data.login = "demo";
    data.accessToken = std::move(token);
    data.expirationTimestamp = expiration;
    data.isAuthenticated = true;
    return data;
  }

  MemoryStore store_;
  std::mutex mutex_;
  std::condition_variable held_;
  bool hold_ = false;     // answers wait while set
  bool arrived_ = false;  // a request reached the handler
  std::map<std::string, RawAnswer> answers_;
  std::vector<bool> events_;
  LocalHttpServer server_;
  AuthContext auth_;
};

TEST_F(SignIn, WithoutSecondFactorStoresTheRecord) {
  answer_with("/person/login", {{"auth_token", "t1"}, {"expirationTimestamp", 1'700'086'400}, {"login", "demo"}});
  const SignInResult result = auth_.sign_in("demo", "pw");
  EXPECT_EQ(result.status, SignInResult::Status::signed_in);

  const auto sent = requests_to("/person/login");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(json::parse(sent[0].body), json({{"signin-login", "demo"}, {"signin-password", "pw"}}));
  EXPECT_TRUE(sent[0].header("Authorization").empty());

  AuthData expected;
  expected.login = "demo";
  expected.accessToken = "t1";
  expected.expirationTimestamp = 1'700'086'400;
  expected.isAuthenticated = true;
  EXPECT_EQ(auth_.auth_data(), expected);
  EXPECT_EQ(store_.stored(), expected);
  EXPECT_EQ(events(), std::vector<bool>{true});
}

TEST_F(SignIn, ChoosesTheSecondFactorAndStoresNothing) {
  struct Case {
    json mfa;
    json totp_verif;
    json otptel_verif;
    std::string kind;
  };
  const Case cases[] = {
      {json::array({"TOTP", "OTPtel"}), true, true, "TOTP"},
      {json::array({"TOTP", "OTPtel"}), false, true, "OTPtel"},
      {json::array({"OTPtel"}), nullptr, true, "OTPtel"},
      {json::array({"TOTP"}), true, nullptr, "TOTP"},
      {json::array({"U2F", "OTPtel"}), false, false, "OTPtel"},  // none verified: the listed kind
  };
  for (const Case& c : cases) {
    answer_with("/person/login", {{"MFA_activated", c.mfa},
                                  {"TOTP_verif", c.totp_verif},
                                  {"OTPtel_verif", c.otptel_verif},
                                  {"token", "mfa-token"}});
    const SignInResult result = auth_.sign_in("demo", "pw");
    EXPECT_EQ(result.status, SignInResult::Status::second_factor) << c.mfa;
    EXPECT_EQ(result.mfaType, c.kind) << c.mfa << c.totp_verif << c.otptel_verif;
    EXPECT_EQ(result.token, "mfa-token");
  }
  EXPECT_FALSE(store_.stored());
  EXPECT_FALSE(auth_.signed_in());
  EXPECT_TRUE(events().empty());
}

TEST_F(SignIn, FailsOnRefusalsAndIncompleteAnswers) {
  struct Case {
    RawAnswer answer;
    std::string message;
  };
  const Case cases[] = {
      {{200, R"({"error":{"message":"msg-bad-login-passwd"}})"}, "msg-bad-login-passwd"},
      {{200, R"({"error":{"message":"password-expired"}})"}, "password-expired"},
      {{500, R"({"result":{}})"}, "Failed to fetch"},
      {{200, R"({"result":{"MFA_activated":["U2F"]}})"}, "error-login-failure"},
      {{200, R"({"result":{"auth_token":"t","expirationTimestamp":1700086400}})"}, "error-login-failure"},
      {{200, R"({"result":{"auth_token":"","expirationTimestamp":1700086400,"login":"demo"}})"}, "error-login-failure"},
      {{200, R"({"result":{"auth_token":"t","expirationTimestamp":0,"login":"demo"}})"}, "error-login-failure"},
      {{200, R"({"result":null})"}, "error-login-failure"},
  };
  for (const Case& c : cases) {
    answer_raw("/person/login", c.answer);
    try {
      auth_.sign_in("demo", "pw");
      ADD_FAILURE() << c.answer.body << ": no failure";
    } catch (const Failure& failure) {
      EXPECT_EQ(failure.message(), c.message) << c.answer.body;
    }
  }
  EXPECT_FALSE(store_.stored());
  EXPECT_FALSE(auth_.signed_in());
}

TEST_F(SignIn, SecondFactorSendsTheCodeByKind) {
  answer_with("/totp/authenticate", {{"auth_token", "t2"}, {"expirationTimestamp", 1'700'086'400}, {"login", "mfa"}});
  EXPECT_EQ(auth_.second_factor("123456", "mfa-token", "TOTP"), SecondFactorResult::signed_in);
  EXPECT_EQ(json::parse(requests_to("/totp/authenticate").at(0).body),
            json({{"code", "123456"}, {"token", "mfa-token"}}));
  EXPECT_EQ(auth_.auth_data().login, "mfa");
  EXPECT_EQ(store_.stored()->accessToken, "t2");

  // Without a login in the answer the record has none; it is still signed in.
  answer_with("/otptel/authenticate", {{"auth_token", "t3"}, {"expirationTimestamp", 1'700'086'400}});
  EXPECT_EQ(auth_.second_factor("654321", "sms-token", "OTPtel"), SecondFactorResult::signed_in);
  EXPECT_EQ(json::parse(requests_to("/otptel/authenticate").at(0).body),
            json({{"otp", "654321"}, {"token", "sms-token"}}));
  EXPECT_EQ(store_.stored()->login, std::nullopt);
  EXPECT_EQ(store_.stored()->accessToken, "t3");
}

TEST_F(SignIn, SecondFactorWithoutTokenOrExpiryStoresNothing) {
  answer_with("/totp/authenticate", {{"expirationTimestamp", 1'700'086'400}, {"login", "mfa"}});
  EXPECT_EQ(auth_.second_factor("1", "t", "TOTP"), SecondFactorResult::incomplete);
  answer_with("/totp/authenticate", {{"auth_token", "t"}, {"login", "mfa"}});
  EXPECT_EQ(auth_.second_factor("1", "t", "TOTP"), SecondFactorResult::incomplete);
  EXPECT_FALSE(store_.stored());

  answer_raw("/totp/authenticate", {200, R"({"error":{"message":"bad-otp"}})"});
  try {
    auth_.second_factor("1", "t", "TOTP");
    ADD_FAILURE() << "no failure";
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.message(), "bad-otp");
  }

  try {
    auth_.second_factor("1", "t", "U2F");
    ADD_FAILURE() << "no failure";
  } catch (const SignInError& failure) {
    EXPECT_EQ(failure.message(), "MFA type U2F is not handled");
  }
  EXPECT_EQ(server_.requests().size(), 3u);  // the unknown kind asked nothing
}

TEST_F(SignIn, RenewsOnlyTokensThatExpireWithinTheHour) {
  answer_with("/person/statusAuthByToken",
              {{"isConnected", true}, {"auth_token", "new-token"}, {"expirationTimestamp", now_seconds + 7200}});
  struct Case {
    AuthData record;
    bool renewed;
  };
  AuthData no_token = record(now_seconds + 10);
  no_token.accessToken.reset();
  AuthData no_login = record(now_seconds + 10);
  no_login.login.reset();
  const Case cases[] = {
      {record(now_seconds + 3601), false},
      {record(now_seconds + 3600), false},
      {record(now_seconds + 3599), true},
      {record(std::nullopt), true},
      {no_token, false},
      {no_login, false},
  };
  for (const Case& c : cases) {
    auth_.set_auth_data(c.record);
    const std::size_t before = requests_to("/person/statusAuthByToken").size();
    const AuthData result = auth_.renew_access_token();
    const auto sent = requests_to("/person/statusAuthByToken");
    EXPECT_EQ(sent.size() - before, c.renewed ? 1u : 0u) << to_stored_text(c.record);
    if (c.renewed) {
      EXPECT_EQ(json::parse(sent.back().body),
                json({{"login", "demo"}, {"auth_token", "old-token"}, {"renew", true}}));
      AuthData expected = record(now_seconds + 7200, "new-token");
      EXPECT_EQ(result, expected);
      EXPECT_EQ(auth_.auth_data(), expected);
      EXPECT_EQ(store_.stored(), expected);
    } else {
      EXPECT_EQ(result, c.record);
    }
  }
}

TEST_F(SignIn, RenewalRefusedKeepsTheRecordAndFailedRenewalThrows) {
  const AuthData old = record(now_seconds + 10);
  auth_.set_auth_data(old);
  answer_with("/person/statusAuthByToken", {{"isConnected", false}});
  EXPECT_EQ(auth_.renew_access_token(), old);
  EXPECT_EQ(auth_.auth_data(), old);
  EXPECT_EQ(store_.writes(), 0);

  answer_raw("/person/statusAuthByToken", {503, ""});
  EXPECT_THROW(auth_.renew_access_token(), platform::FetchError);
  EXPECT_EQ(auth_.auth_data(), old);
}

TEST_F(SignIn, ConcurrentRenewalsAskThePlatformOnce) {
  answer_with("/person/statusAuthByToken",
              {{"isConnected", true}, {"auth_token", "new-token"}, {"expirationTimestamp", now_seconds + 7200}});
  auth_.set_auth_data(record(now_seconds + 10));
  std::vector<std::thread> workers;
  std::vector<AuthData> results(4);
  for (std::size_t i = 0; i < results.size(); ++i) {
    workers.emplace_back([this, &results, i] { results[i] = auth_.renew_access_token(); });
  }
  for (auto& worker : workers) worker.join();
  EXPECT_EQ(requests_to("/person/statusAuthByToken").size(), 1u);
  for (const AuthData& result : results) EXPECT_EQ(result.accessToken, "new-token");
}

TEST_F(SignIn, RenewalEndingAfterASignOutDoesNotSignTheUserInAgain) {
  answer_with("/person/statusAuthByToken",
              {{"isConnected", true}, {"auth_token", "new-token"}, {"expirationTimestamp", now_seconds + 7200}});
  auth_.set_auth_data(record(now_seconds + 10));
  {
    std::lock_guard lock(mutex_);
    hold_ = true;
  }
  std::thread renewal([this] { auth_.renew_access_token(); });
  {
    // The renewal's request is at the platform: sign out under it.
    std::unique_lock lock(mutex_);
    held_.wait(lock, [this] { return arrived_; });
  }
  auth_.reset_auth_data();
  {
    std::lock_guard lock(mutex_);
    hold_ = false;
  }
  held_.notify_all();
  renewal.join();
  EXPECT_FALSE(auth_.signed_in());
  EXPECT_EQ(store_.writes(), 0);
}

TEST_F(SignIn, CheckRestoresAndRenewsAStoredRecord) {
  // Nothing stored: signed out without asking the platform.
  EXPECT_FALSE(auth_.check());
  EXPECT_TRUE(server_.requests().empty());

  store_.set_auth_data(to_stored_text(record(now_seconds + 86400)));
  answer_with("/person/statusAuthByToken",
              {{"isConnected", true}, {"auth_token", "new-token"}, {"expirationTimestamp", now_seconds + 7200}});
  EXPECT_TRUE(auth_.check());
  EXPECT_EQ(json::parse(requests_to("/person/statusAuthByToken").at(0).body)["renew"], true);
  EXPECT_EQ(auth_.auth_data(), record(now_seconds + 7200, "new-token"));
  EXPECT_EQ(store_.stored(), record(now_seconds + 7200, "new-token"));
  EXPECT_EQ(events(), std::vector<bool>{true});

  // The platform no longer knows the token: signed out, the stored record kept.
  answer_with("/person/statusAuthByToken", {{"isConnected", false}});
  EXPECT_FALSE(auth_.check());
  EXPECT_FALSE(auth_.signed_in());
  EXPECT_TRUE(store_.stored().has_value());
  EXPECT_EQ(events(), (std::vector<bool>{true, false}));
}

TEST_F(SignIn, CheckSignsOutWhenTheStatusCallFailsOrTheStoredRecordIsUnusable) {
  store_.set_auth_data(to_stored_text(record(now_seconds + 86400)));
  answer_raw("/person/statusAuthByToken", {500, ""});
  EXPECT_FALSE(auth_.check());
  EXPECT_FALSE(auth_.signed_in());

  AuthData unusable = record(now_seconds + 86400);
  unusable.isAuthenticated = false;
  store_.set_auth_data(to_stored_text(unusable));
  const auto asked = server_.requests().size();
  EXPECT_FALSE(auth_.check());
  store_.set_auth_data("garbage");
  EXPECT_FALSE(auth_.check());
  EXPECT_EQ(server_.requests().size(), asked);
}

TEST_F(SignIn, LogOffRemovesTheStoredRecordOnlyWhenThePlatformAgrees) {
  const AuthData signed_in = record(now_seconds + 86400);
  store_.set_auth_data(to_stored_text(signed_in));
  auth_.set_auth_data(signed_in);

  answer_raw("/person/logoff", {500, ""});
  EXPECT_THROW(auth_.log_off(auth_.call_context("ProfileItem")), platform::FetchError);
  EXPECT_TRUE(auth_.signed_in());
  EXPECT_TRUE(store_.stored().has_value());

  answer_with("/person/logoff", nullptr);
  auth_.log_off(auth_.call_context("ProfileItem"));
  EXPECT_EQ(requests_to("/person/logoff").back().header("Authorization"),
            std::vector<std::string>{"Bearer old-token"});
  EXPECT_FALSE(auth_.signed_in());
  EXPECT_FALSE(store_.stored().has_value());
  EXPECT_EQ(events(), (std::vector<bool>{true, false}));

  // Without a token nothing is asked.
  const auto asked = server_.requests().size();
  try {
    auth_.log_off(auth_.call_context("ProfileItem"));
    ADD_FAILURE() << "no failure";
  } catch (const AuthenticationError& failure) {
    EXPECT_EQ(failure.message(), "");
  }
  EXPECT_EQ(server_.requests().size(), asked);
}

TEST_F(SignIn, StoredErrorTextsReadAsFailures) {
  EXPECT_THROW(
      {
        try {
          auth_.read_stored_auth_data();
        } catch (const SignInError& failure) {
          EXPECT_EQ(failure.message(), "Not found");
          throw;
        }
      },
      SignInError);
  store_.set_auth_data(std::string(denied_text));
  try {
    auth_.read_stored_auth_data();
    ADD_FAILURE() << "no failure";
  } catch (const SignInError& failure) {
    EXPECT_EQ(failure.message(), "Deny by the user");
  }
  store_.set_auth_data(R"({"error":"","login":"demo"})");  // an empty member is no error
  EXPECT_EQ(auth_.read_stored_auth_data().login, "demo");
}

}  // namespace
}  // namespace tessary::auth
