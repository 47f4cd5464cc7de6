/*
 * Builds the platform's sign-in requests, each on a fresh ApiClient, and keeps nothing between
 * calls. Login, second factor and status check carry their credentials in the JSON body, so their
 * clients are made without a token.
 */
#include "core/auth/sign_in_api.hpp"

#include "core/auth/auth_data.hpp"
#include "core/auth/sign_in_error.hpp"

namespace tessary::auth::sign_in_api {

using nlohmann::json;
using platform::ApiClient;

json login(const platform::ApiSettings& settings, const std::string& login,
           const std::string& password) {
  return ApiClient(settings, std::nullopt)
      .post("/person/login", json{{"signin-login", login}, {"signin-password", password}});
}

json authenticate(const platform::ApiSettings& settings, const std::string& code,
                  const std::string& token, const std::string& mfaType) {
  // The two kinds differ in path and in the name of the code field, "otp" against "code". The
  // comparison is case-sensitive: "totp" ends at the throw below.
  if (mfaType == "OTPtel") {
    return ApiClient(settings, std::nullopt)
        .post("/otptel/authenticate", json{{"otp", code}, {"token", token}});
  }
  if (mfaType == "TOTP") {
    return ApiClient(settings, std::nullopt)
        .post("/totp/authenticate", json{{"code", code}, {"token", token}});
  }
  throw SignInError("MFA type " + mfaType + " is not handled");
}

json status_by_auth_token(const platform::ApiSettings& settings, bool renew,
                          const platform::CallContext& context) {
  // An absent login or token is sent as "", so the request is still made and the platform's answer
  // decides.
  const AuthData& data = context.auth.data;
  return ApiClient(settings, std::nullopt)
      .post("/person/statusAuthByToken", json{{"login", data.login.value_or("")},
                                              {"auth_token", data.accessToken.value_or("")},
                                              {"renew", renew}});
}

json logoff(const platform::ApiSettings& settings, const platform::CallContext& context) {
  return ApiClient(settings, platform::bearer_token(context)).post("/person/logoff");
}

}  // namespace tessary::auth::sign_in_api
