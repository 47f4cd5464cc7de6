#pragma once
#include <optional>
#include <string>

#include "core/failure.hpp"
#include "core/platform/auth_record.hpp"
#include "core/platform/logger.hpp"

namespace tessary::platform {

// Passed to every operation that talks to the platform and to every sync operation: the
// record whose token is sent, and the log context of the work.
struct CallContext {
  struct Auth {
    AuthData data;
  };
  Auth auth;
  std::optional<LogContext> log;
};

// The token to send as Bearer. Throws AuthenticationError (empty message) when the record
// has none, before any request is made.
inline const std::string& bearer_token(const CallContext& context) {
  if (!context.auth.data.accessToken) throw AuthenticationError("");
  return *context.auth.data.accessToken;
}

}  // namespace tessary::platform
