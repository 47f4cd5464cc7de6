#pragma once
#include <string>
#include <string_view>

#include "core/platform/log.hpp"

// The log lines of headless mode, all under one target.
namespace tessary::host::headless {

using platform::log::Level;

constexpr std::string_view log_target = "app::headless";

inline void log_line(Level level, const std::string& message) {
  platform::log::write(level, log_target, message);
}

}  // namespace tessary::host::headless
