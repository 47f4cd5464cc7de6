#pragma once
#include "core/failure.hpp"

namespace tessary::platform {

// A platform answer that is not a usable result: "Failed to fetch" (status outside 2xx), the
// platform's own error.message, "Fetch return error - result should not be undefined", or a
// download's "Failed to fetch: <URL>" / "Data is empty: <URL>". The message is what the
// screens show (through "error." + message).
class FetchError : public Failure {
 public:
  explicit FetchError(const std::string& message, nlohmann::json data = nlohmann::json::object())
      : Failure("FetchError", message, std::move(data)) {}
};

// A download whose answer held no bytes. Callers that expect empty files catch this one.
class EmptyContentError : public FetchError {
 public:
  using FetchError::FetchError;
};

}  // namespace tessary::platform
