/*
 * Copies four build settings into the process environment and reads variables back as checked
 * text. A read gives the same marker for an unusable name, an unset variable and invalid UTF-8, so
 * callers cannot tell these apart.
 */
#include "core/platform/env.hpp"

#include <glib.h>

#include <cstdlib>
#include <string_view>

#include "tessary/build_config.hpp"

namespace tessary::platform::env {

namespace {

constexpr std::string_view failed = "Failed";

void overwrite(const char* name, std::string_view value) {
  // setenv needs a NUL-terminated string, which a string_view does not promise.
  const std::string text(value);
  ::setenv(name, text.c_str(), 1);
}

}  // namespace

void write_environment() {
  overwrite("API_BASE_URL", build_config::api_base_url);
  overwrite("PUSH_BASE_URL", build_config::push_base_url);
  overwrite("CLIENT_ID", build_config::client_id);
  overwrite("CLIENT_TOKEN", build_config::client_token);
}

std::string read_env_variable(const std::string& key) {
  // A name with "=" or NUL can never be set; getenv would answer for a different name.
  if (key.empty() || key.find_first_of(std::string_view("=\0", 2)) != std::string::npos) {
    return std::string(failed);
  }
  const char* value = std::getenv(key.c_str());
  if (value == nullptr) return std::string(failed);
  // Copied at once, since a later setenv may invalidate the pointer getenv returned.
  std::string text(value);
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
    return std::string(failed);
  }
  return text;
}

}  // namespace tessary::platform::env
