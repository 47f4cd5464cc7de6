/*
 * Handles sign-in, second factors, token checks and renewal, sign-off and notices on a State
 * passed in by the caller. login either issues an access token or stores a pending second-factor
 * token, which second_factor later trades for an access token. Both kinds are stored under the
 * SHA-256 of the token, so lookups hash what the client sends. Times are in seconds, and a token
 * counts as expired once its expires_at is equal to or below now.
 */
#include "sign_in.hpp"

#include "crypto.hpp"
#include "params.hpp"
#include "platform_error.hpp"

#include <algorithm>

namespace tessary::sim::sign_in {

namespace {

bool has(const std::vector<std::string>& list, const std::string& value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// The plain token exists only in the answer; the state keeps its hash, so it cannot be handed out
// a second time. With now 1000 and a lifetime of 86400, it expires at 87400.
json issue_access_token(State& state, const Account& account, std::int64_t now) {
  const std::string token = random_hex(32);
  const std::int64_t expires_at = now + state.settings.token_lifetime;
  state.access_tokens[sha256_hex(token)] = {account.login, expires_at};
  return {{"auth_token", token}, {"expirationTimestamp", expires_at}, {"login", account.login}};
}

// TOTP and OTPtel count only when they are both listed and verified; U2F counts as soon as it is
// listed.
bool second_factor_due(const Account& account) {
  return (has(account.mfa, "TOTP") && account.totp_verif) ||
         (has(account.mfa, "OTPtel") && account.otptel_verif) || has(account.mfa, "U2F");
}

// One message for every failed check of name or password, so the answer does not tell which of
// them was wrong.
[[noreturn]] void bad_login() {
  throw PlatformError(Refusal::Unauthorized, "msg-bad-login-passwd");
}

}  // namespace

json login(State& state, const json& body, std::int64_t now) {
  std::optional<std::string> name;
  std::optional<std::string> password;
  try {
    name = params::text(body, "signin-login");
    password = params::text(body, "signin-password");
  } catch (const PlatformError&) {
    // A member of the wrong type is answered like a wrong password, not as
    // error-invalid-parameter.
    bad_login();
  }
  if (!name || !password || name->empty()) bad_login();
  const Account* account = state.find_account(*name);
  // The e-mail address is only a fallback: a login that matches the text takes precedence.
  if (account == nullptr) account = state.find_account_by_email(*name);
  if (account == nullptr) {
    // Same cost as a real check, so timing does not tell which logins exist.
    (void)hash_password(*password, "0000");
    bad_login();
  }
  if (!constant_time_equal(hash_password(*password, account->password_salt),
                           account->password_hash)) {
    bad_login();
  }
  // Tested after the password, so only someone who knows it learns that it has expired.
  if (account->password_expired) throw PlatformError(Refusal::Unauthorized, "password-expired");

  json out = {{"login", account->login},
              {"MFA_activated", account->mfa},
              {"TOTP_verif", account->totp_verif},
              {"OTPtel_verif", account->otptel_verif}};
  if (second_factor_due(*account)) {
    // No access token is issued yet. This one goes into second_factors, where authenticate does
    // not look, so it cannot be used as a bearer token.
    const std::string token = random_hex(24);
    state.second_factors[sha256_hex(token)] = {account->login,
                                               now + state.settings.mfa_token_lifetime};
    out["token"] = token;
    return out;
  }
  out.update(issue_access_token(state, *account, now));
  // A null token tells the client that no second step follows; the access token is in auth_token.
  out["token"] = nullptr;
  return out;
}

// Trades a pending token and a code for an access token. An unknown, expired or orphaned token
// answers expired-token, while a failed code answers bad-otp, so the client can tell whether to
// start again or just ask for the code again.
json second_factor(State& state, const std::string& kind, const json& body, std::int64_t now) {
  const char* code_member = kind == "TOTP" ? "code" : "otp";
  const auto token = params::text(body, "token");
  const auto code = params::text(body, code_member);
  if (!token || token->empty()) throw PlatformError(Refusal::Unauthorized, "expired-token");
  auto it = state.second_factors.find(sha256_hex(*token));
  if (it == state.second_factors.end()) throw PlatformError(Refusal::Unauthorized, "expired-token");
  // A token issued at 1000 with a lifetime of 300 works up to 1299 and is refused and removed from
  // 1300 on.
  if (it->second.expires_at <= now) {
    state.second_factors.erase(it);
    throw PlatformError(Refusal::Unauthorized, "expired-token");
  }
  const Account* account = state.find_account(it->second.login);
  if (account == nullptr) {
    state.second_factors.erase(it);
    throw PlatformError(Refusal::Unauthorized, "expired-token");
  }
  // An empty expected code is refused below; otherwise an account without a code set would accept
  // an empty one.
  const std::string& expected = kind == "TOTP" ? account->totp_code : account->otp_code;
  // A wrong code keeps the token: the user may type the code again until it expires.
  if (!has(account->mfa, kind) || !code || expected.empty() ||
      !constant_time_equal(*code, expected)) {
    throw PlatformError(Refusal::Unauthorized, "bad-otp");
  }
  // Removed on success, so a pending token yields at most one access token.
  state.second_factors.erase(it);
  return issue_access_token(state, *account, now);
}

// Reports whether a token is still good and, with renew, extends it. An absent, unknown or expired
// token is a normal answer with isConnected false, not an error; only members of the wrong type
// throw.
json status(State& state, const json& body, std::int64_t now) {
  const std::string login = params::text(body, "login").value_or("");
  const std::string token = params::text(body, "auth_token").value_or("");
  const bool renew = params::flag(body, "renew").value_or(false);
  json disconnected = {{"isConnected", false},
                       {"auth_token", nullptr},
                       {"expirationTimestamp", nullptr},
                       {"login", login}};
  if (token.empty()) return disconnected;
  auto it = state.access_tokens.find(sha256_hex(token));
  if (it == state.access_tokens.end()) return disconnected;
  if (it->second.expires_at <= now) {
    state.access_tokens.erase(it);
    return disconnected;
  }
  // The record may lack a login (second-factor answers need not carry one): only a login
  // that names someone else is refused.
  if (!login.empty() && login != it->second.login) return disconnected;
  const std::string owner = it->second.login;
  if (!renew) {
    return {{"isConnected", true},
            {"auth_token", token},
            {"expirationTimestamp", it->second.expires_at},
            {"login", owner}};
  }
  // Renewal counts from now, not from the old expiry, so renewing often does not add up lifetimes.
  const std::int64_t expires_at = now + state.settings.token_lifetime;
  if (state.settings.rotate_token_on_renew) {
    // The old token keeps its own expiry, so a concurrent renewal with it still succeeds.
    const std::string fresh = random_hex(32);
    state.access_tokens[sha256_hex(fresh)] = {owner, expires_at};
    return {{"isConnected", true},
            {"auth_token", fresh},
            {"expirationTimestamp", expires_at},
            {"login", owner}};
  }
  // Without rotation the client keeps the same token and only its expiry moves.
  it->second.expires_at = expires_at;
  return {{"isConnected", true},
          {"auth_token", token},
          {"expirationTimestamp", expires_at},
          {"login", owner}};
}

// Returns the login behind a bearer token. The state is const here, so an expired token is refused
// but left in place. The account must still exist, so tokens of a removed account stop working.
std::string authenticate(const State& state, const std::string& bearer, std::int64_t now) {
  if (bearer.empty()) throw PlatformError(Refusal::Unauthorized, "user_not_authenticated");
  auto it = state.access_tokens.find(sha256_hex(bearer));
  if (it == state.access_tokens.end() || it->second.expires_at <= now ||
      state.find_account(it->second.login) == nullptr) {
    throw PlatformError(Refusal::Unauthorized, "user_not_authenticated");
  }
  return it->second.login;
}

void log_off(State& state, const std::string& bearer, std::int64_t now) {
  // Throws for an unknown or expired token, so only a valid one can be signed off.
  authenticate(state, bearer, now);
  state.access_tokens.erase(sha256_hex(bearer));
}

int expire_tokens(State& state, const std::string& login, std::int64_t expires_in,
                  std::int64_t now) {
  int count = 0;
  for (auto& [hash, token] : state.access_tokens) {
    // Tokens that have already expired are skipped; a positive expires_in would otherwise bring
    // them back to life. With expires_in 0 the expiry equals now, which the other checks treat as
    // expired at once.
    if (token.login == login && token.expires_at > now) {
      token.expires_at = now + expires_in;
      ++count;
    }
  }
  return count;
}

json remove_notice(State& state, const std::string& login, const json& body) {
  const auto notice = params::integer(body, "notice_id");
  if (!notice) throw PlatformError(Refusal::BadRequest, "error-missing-parameter", "notice_id");
  Account* account = state.find_account(login);
  if (account != nullptr) {
    auto& notices = account->notices;
    // Removes every copy of the id. An id that is not in the list, or a login without an account,
    // changes nothing and still answers true.
    notices.erase(std::remove(notices.begin(), notices.end(), static_cast<int>(*notice)),
                  notices.end());
  }
  return true;
}

}  // namespace tessary::sim::sign_in
