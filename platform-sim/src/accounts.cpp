/*
 * Turns JSON descriptions into accounts in the simulator's state. Creating and updating share one
 * routine that copies the given members onto an account; creation adds the checks on login and
 * password, the defaults and the id.
 */
#include "accounts.hpp"

#include "crypto.hpp"
#include "params.hpp"
#include "platform_error.hpp"

namespace tessary::sim::accounts {

namespace {

// Members missing from the body leave the account's fields as they are, which lets the same code
// serve a full description and a partial change.
void apply(Account& account, const nlohmann::json& body) {
  if (auto v = params::text(body, "password")) {
    // The new salt must be in place first, because the hash is computed from it.
    account.password_salt = random_hex(16);
    account.password_hash = hash_password(*v, account.password_salt);
  }
  if (auto v = params::text(body, "email")) account.email = *v;
  if (auto v = params::text(body, "first_name")) account.first_name = *v;
  if (auto v = params::text(body, "last_name")) account.last_name = *v;
  // Tested by presence, unlike its neighbours: an avatar member that yields no text clears the
  // avatar.
  if (body.contains("avatar")) account.avatar = params::text(body, "avatar").value_or("");
  if (auto v = params::text(body, "bio")) account.bio = *v;
  if (auto v = params::flag(body, "password_expired")) account.password_expired = *v;
  if (auto v = params::texts(body, "mfa")) {
    // The whole list is checked before it is assigned, so one unknown kind leaves the account's
    // current list untouched.
    for (const auto& kind : *v) {
      if (kind != "TOTP" && kind != "OTPtel" && kind != "U2F") {
        throw PlatformError(Refusal::BadRequest, "error-invalid-parameter", "mfa");
      }
    }
    account.mfa = *v;
  }
  if (auto v = params::flag(body, "TOTP_verif")) account.totp_verif = *v;
  if (auto v = params::flag(body, "OTPtel_verif")) account.otptel_verif = *v;
  if (auto v = params::text(body, "totp_code")) account.totp_code = *v;
  if (auto v = params::text(body, "otp_code")) account.otp_code = *v;
  if (body.contains("notices")) {
    const auto& notices = body.at("notices");
    if (!notices.is_array()) throw PlatformError(Refusal::BadRequest, "error-invalid-parameter", "notices");
    // The given array replaces the old list instead of adding to it; an empty array leaves no
    // notices.
    account.notices.clear();
    for (const auto& n : notices) {
      if (!n.is_number_integer()) throw PlatformError(Refusal::BadRequest, "error-invalid-parameter", "notices");
      account.notices.push_back(n.get<int>());
    }
  }
}

}  // namespace

Account& create(State& state, const nlohmann::json& body) {
  const std::string login = params::required_text(body, "login");
  if (login.empty()) throw PlatformError(Refusal::BadRequest, "error-invalid-parameter", "login");
  if (state.find_account(login) != nullptr) {
    throw PlatformError(Refusal::Conflict, "error-login-already-exists", "login");
  }
  if (!params::text(body, "password")) {
    throw PlatformError(Refusal::BadRequest, "error-missing-parameter", "password");
  }
  Account account;
  account.login = login;
  account.email = login + "@example.test";
  account.first_name = login;
  account.notices = {install_drive_notice};
  apply(account, body);
  // A given id also pushes the counter past itself, so later automatic ids do not repeat it. With
  // the counter at 5, id 9 moves it to 10, while id 3 leaves it at 5.
  account.id = params::integer(body, "id").value_or(state.next_account_id);
  state.next_account_id = std::max(state.next_account_id, account.id + 1);
  auto [it, added] = state.accounts.emplace(login, std::move(account));
  (void)added;
  return it->second;
}

// The login comes from the caller and serves only to find the account; a `login` member in the
// body is not read, so accounts cannot be renamed here.
Account& update(State& state, const std::string& login, const nlohmann::json& body) {
  Account* account = state.find_account(login);
  if (account == nullptr) throw PlatformError(Refusal::NotFound, "error-user-not-found");
  apply(*account, body);
  return *account;
}

}  // namespace tessary::sim::accounts
