#pragma once
#include "core/failure.hpp"

namespace tessary::platform {

// A request that could not be made or completed: refused address, invalid header, name
// resolution, connection, TLS or protocol failure. The message is the HTTP client's own text.
class HttpError : public Failure {
 public:
  explicit HttpError(const std::string& message, nlohmann::json data = nlohmann::json::object())
      : Failure("HttpError", message, std::move(data)) {}
};

}  // namespace tessary::platform
