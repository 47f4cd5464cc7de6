#pragma once
#include <string>

namespace tessary::platform::env {

// Writes API_BASE_URL, PUSH_BASE_URL, CLIENT_ID and CLIENT_TOKEN from the build's settings, in
// that order, replacing whatever the launching environment held. Call before any thread starts.
void write_environment();

// The value of the environment variable `key`, or "Failed" when it is not set or its value is
// not valid UTF-8. Never throws.
std::string read_env_variable(const std::string& key);

}  // namespace tessary::platform::env
