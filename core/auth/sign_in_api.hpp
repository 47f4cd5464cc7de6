#pragma once
#include <nlohmann/json.hpp>
#include <string>

#include "core/platform/api_client.hpp"
#include "core/platform/call_context.hpp"

// The platform's sign-in endpoints. Each gives the answer's `result` or throws as ApiClient
// does; only log-off sends the Bearer token.
namespace tessary::auth::sign_in_api {

// POST /person/login {"signin-login", "signin-password"}.
nlohmann::json login(const platform::ApiSettings& settings, const std::string& login,
                     const std::string& password);

// POST /totp/authenticate {code, token} or /otptel/authenticate {otp, token}; any other kind
// throws SignInError "MFA type <kind> is not handled" before any request.
nlohmann::json authenticate(const platform::ApiSettings& settings, const std::string& code,
                            const std::string& token, const std::string& mfaType);

// POST /person/statusAuthByToken {login, auth_token, renew}, the record's values or "".
nlohmann::json status_by_auth_token(const platform::ApiSettings& settings, bool renew,
                                    const platform::CallContext& context);

// POST /person/logoff with the record's token (AuthenticationError when it has none).
nlohmann::json logoff(const platform::ApiSettings& settings, const platform::CallContext& context);

}  // namespace tessary::auth::sign_in_api
