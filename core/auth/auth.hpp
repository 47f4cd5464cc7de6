#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "core/auth/auth_data.hpp"
#include "core/auth/credential_store.hpp"
#include "core/auth/sign_in_error.hpp"
#include "core/platform/api_client.hpp"
#include "core/platform/call_context.hpp"

namespace tessary::auth {

struct SignInResult {
  enum class Status { signed_in, second_factor };
  Status status = Status::signed_in;
  // Set for a second factor: "TOTP" or "OTPtel", and the token the second step sends back.
  std::string mfaType;
  std::string token;
};

enum class SecondFactorResult { signed_in, incomplete };

// Holds the signed-in user's record for the whole program and runs the sign-in protocol:
// sign-in with optional second factor, the sign-in check, renewal and log-off. Thread-safe:
// commands, passes and push handlers call it from any thread.
class AuthContext {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;
  using SettingsSource = std::function<platform::ApiSettings()>;
  // Told whether the user is signed in (a usable record in memory) each time that changes.
  using StateListener = std::function<void(bool signedIn)>;

  explicit AuthContext(CredentialStore& store,
                       SettingsSource settings = &platform::ApiSettings::from_environment,
                       Clock clock = &std::chrono::system_clock::now);

  void on_state_change(StateListener listener);

  // The record in memory (the signed-out form at first).
  AuthData auth_data() const;
  bool signed_in() const { return auth_data().usable(); }
  // Replaces the record in memory; does not store it.
  void set_auth_data(AuthData data);
  // Logs a warning "resetAuthData" and puts the signed-out form in memory; the stored record
  // stays, so the next start checks it again.
  void reset_auth_data();

  // The record to use for the work about to start: `record` (the current one when none)
  // unchanged unless its token expires soon; then renewed through token status, put in
  // memory and stored. Renewals are made one at a time; one that finds the record already
  // renewed by another gives that one. Throws when the status call fails.
  AuthData renew_access_token(std::optional<AuthData> record = std::nullopt);

  // Login and password. Throws the platform's failure (its message), or SignInError
  // "error-login-failure" when the answer lacks token, expiry or login.
  SignInResult sign_in(const std::string& login, const std::string& password);
  // The code of a TOTP or OTPtel step. Incomplete (nothing stored) when the answer lacks the
  // token or the expiry.
  SecondFactorResult second_factor(const std::string& code, const std::string& token,
                                   const std::string& mfaType);
  // The check made when the signed-in screens are shown: restores a usable stored record and
  // renews it through token status; gives whether the user is signed in afterwards.
  bool check();
  // Signs off on the platform, then removes the stored record and resets. When the platform
  // call fails nothing changes and the failure is thrown.
  void log_off(const platform::CallContext& context);

  // A context with the current record and a fresh process id.
  platform::CallContext call_context(const std::string& intitiator,
                                     std::optional<std::string> externalId = std::nullopt) const;
  // An API client with the Bearer token of `context` (AuthenticationError when it has none).
  platform::ApiClient api_client(const platform::CallContext& context) const;
  platform::ApiSettings api_settings() const { return settings_(); }

  // The stored record. Throws SignInError with the store's text ("Not found", "Deny by the
  // user"); a stored text that is not a record reads as the signed-out form.
  AuthData read_stored_auth_data();
  void store_auth_data(const AuthData& data);
  void delete_stored_auth_data();

 private:
  // Replaces the record when no reset, sign-in or log-off came since `generation` was read,
  // so a renewal that ends after a log-off does not sign the user in again.
  // With `generation` unset the replacement always happens and starts a new generation.
  bool publish(AuthData data, std::optional<std::uint64_t> generation);
  // Publishes, then stores when published; one at a time with log-off's removal, so the
  // stored record always ends as the last published one.
  bool publish_and_store(const AuthData& data, std::optional<std::uint64_t> generation);
  void reset(std::optional<std::uint64_t> generation);
  static AuthData renewed(const AuthData& old, const nlohmann::json& status);

  CredentialStore& store_;
  SettingsSource settings_;
  Clock clock_;

  // Lock order: renew_mutex_, persist_mutex_, notify_mutex_, mutex_.
  std::mutex renew_mutex_;
  std::mutex persist_mutex_;
  // Held while a change is announced, so listeners hear changes in the order they happened.
  std::mutex notify_mutex_;
  mutable std::mutex mutex_;
  AuthData data_;
  std::uint64_t generation_ = 0;
  StateListener listener_;
};

}  // namespace tessary::auth
