/*
 * Holds the sign-in record in memory, keeps its stored copy in step and moves it through the
 * platform's sign-in calls. Every change of the record goes through publish, which guards it with
 * a generation count: a sign-in, log-off or plain reset raises the count, while a renewal passes
 * the count it read before its network call and is dropped if that has moved on. Platform calls
 * run without mutex_, so readers of the record do not wait for the network; renew_mutex_ keeps
 * renewals and checks apart instead.
 */
#include "core/auth/auth.hpp"

#include <algorithm>

#include "core/auth/sign_in_api.hpp"
#include "core/platform/logger.hpp"

namespace tessary::auth {

using nlohmann::json;
using platform::LogKind;
using platform::Logger;

namespace {

// JavaScript's truthiness, which the sign-in steps test members with.
bool present(const json& object, const char* key) {
  if (!object.is_object()) return false;
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return false;
  if (it->is_string()) return !it->get_ref<const std::string&>().empty();
  if (it->is_boolean()) return it->get<bool>();
  // A number 0 counts as missing, so an expirationTimestamp of 0 fails a sign-in just as an empty
  // auth_token does.
  if (it->is_number()) return it->get<double>() != 0;
  // Arrays and objects count as present even when empty.
  return true;
}

std::optional<std::string> text_member(const json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Does not convert: the text "1700000000" passes present but gives no number here, and
// expires_soon then treats the record as due for renewal.
std::optional<double> number_member(const json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

// Only the boolean true counts; 1 and "true" do not. The object test comes first because value
// throws on other types.
bool is_true(const json& object, const char* key) {
  return object.is_object() && object.value(key, json()) == json(true);
}

bool lists(const json& object, const char* key, std::string_view kind) {
  if (!object.is_object()) return false;
  auto it = object.find(key);
  return it != object.end() && it->is_array() &&
         std::any_of(it->begin(), it->end(), [kind](const json& item) { return item == kind; });
}

// A record from a sign-in or second-factor answer.
AuthData signed_in_record(const json& answer, std::optional<std::string> login) {
  AuthData data;
  data.login = std::move(login);
  data.accessToken = text_member(answer, "auth_token");
  data.expirationTimestamp = number_member(answer, "expirationTimestamp");
  data.isAuthenticated = true;
  return data;
}

}  // namespace

// The store is held by reference and must outlive this object. Settings are fetched anew for each
// platform call.
AuthContext::AuthContext(CredentialStore& store, SettingsSource settings, Clock clock)
    : store_(store), settings_(std::move(settings)), clock_(std::move(clock)) {}

void AuthContext::on_state_change(StateListener listener) {
  // Waits for a running announcement to end, so the old listener is not called after this returns.
  // The new one hears later changes only, not the present state.
  std::lock_guard notify(notify_mutex_);
  std::lock_guard lock(mutex_);
  listener_ = std::move(listener);
}

AuthData AuthContext::auth_data() const {
  std::lock_guard lock(mutex_);
  return data_;
}

// Example: a renewal reads generation 4, a log-off raises it to 5, and the renewal's publish with
// 4 returns false and changes nothing. A renewal that succeeds leaves the count alone.
bool AuthContext::publish(AuthData data, std::optional<std::uint64_t> generation) {
  std::lock_guard notify(notify_mutex_);
  StateListener listener;
  bool now_signed_in = false;
  bool changed = false;
  {
    std::lock_guard lock(mutex_);
    if (generation && *generation != generation_) return false;
    if (!generation) ++generation_;
    const bool was_signed_in = data_.usable();
    data_ = std::move(data);
    now_signed_in = data_.usable();
    changed = was_signed_in != now_signed_in;
    listener = listener_;
  }
  // mutex_ is free by now, so the listener may read auth_data. notify_mutex_ is still held, so a
  // listener that publishes or calls on_state_change on this thread would deadlock.
  if (changed && listener) listener(now_signed_in);
  return true;
}

bool AuthContext::publish_and_store(const AuthData& data, std::optional<std::uint64_t> generation) {
  // Without this lock two threads could publish A then B but store B then A.
  std::lock_guard persist(persist_mutex_);
  if (!publish(data, generation)) return false;
  store_auth_data(data);
  return true;
}

void AuthContext::set_auth_data(AuthData data) { publish(std::move(data), std::nullopt); }

void AuthContext::reset(std::optional<std::uint64_t> generation) {
  Logger(LogKind::warn, "resetAuthData")();
  publish(AuthData{}, generation);
}

void AuthContext::reset_auth_data() { reset(std::nullopt); }

AuthData AuthContext::renewed(const AuthData& old, const json& status) {
  AuthData data;
  data.login = old.login;
  // Token and expiry come from the answer alone; the old ones are not carried over when it lacks
  // them.
  data.accessToken = text_member(status, "auth_token");
  data.expirationTimestamp = number_member(status, "expirationTimestamp");
  data.isAuthenticated = true;
  return data;
}

AuthData AuthContext::renew_access_token(std::optional<AuthData> record) {
  AuthData old;
  std::uint64_t generation = 0;
  {
    // Record and generation are read under one lock so that they belong together.
    std::lock_guard lock(mutex_);
    old = record ? std::move(*record) : data_;
    generation = generation_;
  }
  if (!old.login || !old.accessToken) return old;
  // Tested before renew_mutex_ is taken, so a caller with a fresh token never waits for another's
  // renewal.
  if (!expires_soon(old, clock_())) return old;

  std::lock_guard renewing(renew_mutex_);
  {
    // Another renewal of the same sign-in may have ended while this one waited.
    std::lock_guard lock(mutex_);
    // The login is compared because the caller's record may belong to another user than the one in
    // memory.
    if (generation == generation_ && data_.usable() && data_.login == old.login &&
        !expires_soon(data_, clock_())) {
      return data_;
    }
  }
  const json status =
      sign_in_api::status_by_auth_token(settings_(), true, platform::CallContext{{old}, {}});
  // A refusal hands back the old record and leaves memory as it is; check resets in the same case.
  if (!is_true(status, "isConnected")) return old;
  AuthData fresh = renewed(old, status);
  if (!publish_and_store(fresh, generation)) return auth_data();  // signed out meanwhile
  return fresh;
}

SignInResult AuthContext::sign_in(const std::string& login, const std::string& password) {
  Logger(LogKind::info, "handlePostSubmit")("user: " + login);
  // Reading first brings up the store's unlock prompt, if any, before the user waits on the
  // platform; what it holds is not used.
  (void)store_.get_auth_data();

  const json answer = sign_in_api::login(settings_(), login, password);

  // Tested before the members of a finished sign-in, since a pending second factor returns early
  // with nothing published or stored.
  if (lists(answer, "MFA_activated", "OTPtel") || lists(answer, "MFA_activated", "TOTP")) {
    SignInResult result;
    result.status = SignInResult::Status::second_factor;
    if (is_true(answer, "TOTP_verif")) {
      result.mfaType = "TOTP";
    } else if (is_true(answer, "OTPtel_verif")) {
      result.mfaType = "OTPtel";
    } else {
      // Neither kind marked verified: take the listed one, TOTP first, rather than a step of
      // no kind that could only fail.
      result.mfaType = lists(answer, "MFA_activated", "TOTP") ? "TOTP" : "OTPtel";
    }
    result.token = text_member(answer, "token").value_or("");
    Logger(LogKind::info, "handlePostSubmit")("MFA - navigate to OTP modal",
                                               json{{"mfaType", result.mfaType}});
    return result;
  }

  if (!present(answer, "auth_token") || !present(answer, "expirationTimestamp") ||
      !present(answer, "login")) {
    throw SignInError("error-login-failure");
  }
  publish_and_store(signed_in_record(answer, text_member(answer, "login")), std::nullopt);
  return SignInResult{};
}

SecondFactorResult AuthContext::second_factor(const std::string& code, const std::string& token,
                                              const std::string& mfaType) {
  const json answer = sign_in_api::authenticate(settings_(), code, token, mfaType);
  // Unlike sign_in, this does not require a login in the answer.
  if (!present(answer, "auth_token") || !present(answer, "expirationTimestamp")) {
    return SecondFactorResult::incomplete;
  }
  publish_and_store(signed_in_record(answer, text_member(answer, "login")), std::nullopt);
  return SecondFactorResult::signed_in;
}

bool AuthContext::check() {
  AuthData record;
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(mutex_);
    record = data_;
    generation = generation_;
  }
  // The store is read only when memory holds no sign-in.
  if (!record.isAuthenticated) {
    try {
      record = read_stored_auth_data();
    } catch (const Failure&) {
      return false;  // nothing stored, or the store refused: the login screen
    }
    if (!record.usable()) return false;
  }

  std::lock_guard renewing(renew_mutex_);
  json status;
  try {
    status = sign_in_api::status_by_auth_token(settings_(), true, platform::CallContext{{record}, {}});
  } catch (const Failure& failure) {
    Logger(LogKind::warn, "statusByAuthToken")(failure);
    // A failed call also signs out in memory, but the stored record stays. Passing the generation
    // spares a sign-in made meanwhile.
    reset(generation);
    return false;
  }
  if (!is_true(status, "isConnected")) {
    reset(generation);
    return false;
  }
  // When a newer change won, the answer is the state which that change left.
  if (!publish_and_store(renewed(record, status), generation)) return signed_in();
  return true;
}

void AuthContext::log_off(const platform::CallContext& context) {
  sign_in_api::logoff(settings_(), context);
  Logger(LogKind::info, "Logout by user", context.log)();
  // Held over removal and reset: a renewal either stores before this and is deleted, or comes
  // later and is refused for its old generation.
  std::lock_guard persist(persist_mutex_);
  delete_stored_auth_data();
  reset(std::nullopt);
}

platform::CallContext AuthContext::call_context(const std::string& intitiator,
                                                std::optional<std::string> externalId) const {
  return platform::CallContext{
      {auth_data()},
      platform::LogContext{platform::make_process_id(externalId), intitiator}};
}

platform::ApiClient AuthContext::api_client(const platform::CallContext& context) const {
  return platform::ApiClient(settings_(), platform::bearer_token(context));
}

AuthData AuthContext::read_stored_auth_data() {
  const std::string text = store_.get_auth_data();
  const json parsed = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) {
    Logger(LogKind::warn, "readStoredAuthData")("The stored sign-in is not JSON; signed out");
    return AuthData{};
  }
  if (present(parsed, "error")) {
    // The const operator[] needs an existing key, which present has just established.
    const json& error = parsed["error"];
    throw SignInError(error.is_string() ? error.get<std::string>() : error.dump());
  }
  return auth_data_from_json(parsed);
}

// Takes no lock itself; publish_and_store calls it with persist_mutex_ held.
void AuthContext::store_auth_data(const AuthData& data) { store_.set_auth_data(to_stored_text(data)); }

void AuthContext::delete_stored_auth_data() { store_.delete_auth_data(); }

}  // namespace tessary::auth
