#pragma once
// A refusal by the platform: the API answers it as the envelope's error.message (HTTP 200),
// the admin API as a 4xx status carrying the same message.
#include <stdexcept>
#include <string>

namespace tessary::sim {

enum class Refusal {
  BadRequest = 400,    // malformed or missing input
  Unauthorized = 401,  // sign-in and token failures
  Forbidden = 403,     // membership, rights
  NotFound = 404,      // unknown ids and paths
  Conflict = 409,      // platform rules: locks, names, parents, versions
};

class PlatformError : public std::runtime_error {
public:
  PlatformError(Refusal kind, std::string message, std::string parameter = {})
      : std::runtime_error(message), kind_(kind), parameter_(std::move(parameter)) {}
  Refusal kind() const { return kind_; }
  int status() const { return static_cast<int>(kind_); }
  // For missing or mistyped members: which one.
  const std::string& parameter() const { return parameter_; }

private:
  Refusal kind_;
  std::string parameter_;
};

}  // namespace tessary::sim
