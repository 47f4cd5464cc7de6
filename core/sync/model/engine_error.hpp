#pragma once
#include <string>

#include "core/failure.hpp"

namespace tessary::sync {

// The engine's plain failures (a wrong argument, a broken invariant): they carry no kind of
// their own, so they go by the generic name "Error".
[[noreturn]] inline void fail(const std::string& message,
                              nlohmann::json data = nlohmann::json::object()) {
  throw Failure("Error", message, std::move(data));
}

}  // namespace tessary::sync
