#pragma once
#include "core/failure.hpp"

namespace tessary::auth {

// A sign-in step the platform's answer does not allow to finish ("error-login-failure"), or a
// second-factor kind this client has no step for. The message is a catalogue key's tail.
class SignInError : public Failure {
 public:
  explicit SignInError(const std::string& message, nlohmann::json data = nlohmann::json::object())
      : Failure("SignInError", message, std::move(data)) {}
};

}  // namespace tessary::auth
