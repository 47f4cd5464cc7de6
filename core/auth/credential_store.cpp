#include "core/auth/credential_store.hpp"

#include <libsecret/secret.h>

#include "core/platform/log.hpp"

namespace tessary::auth {

namespace {

using platform::log::Level;

constexpr std::string_view log_target = "app::auth_data";

// Keyed by the two attributes only (not the schema name), like a keychain item keyed by
// service and account: another program's item with the same attributes is the same item.
const SecretSchema& schema() {
  static const SecretSchema value = {
      "com.tessary.drive.Auth",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return value;
}

const std::string service_text{SecretServiceStore::service};
const std::string account_text{SecretServiceStore::account};

// Owns a GError and turns it into log text; the message never holds the secret.
struct ErrorHolder {
  GError* error = nullptr;
  ~ErrorHolder() {
    if (error) g_error_free(error);
  }
  std::string text() const { return error && error->message ? error->message : "unknown error"; }
};

}  // namespace

std::string SecretServiceStore::get_auth_data() {
  std::lock_guard lock(mutex_);
  ErrorHolder failure;
  // The binary calls keep the text byte for byte, an embedded NUL included.
  SecretValue* secret = secret_password_lookup_binary_sync(
      &schema(), nullptr, &failure.error, "service", service_text.c_str(), "account",
      account_text.c_str(), nullptr);
  if (failure.error) {
    if (secret) secret_value_unref(secret);
    platform::log::write(Level::warn, log_target,
                         "Reading the stored sign-in failed: " + failure.text());
    return std::string(denied_text);
  }
  if (!secret) return std::string(not_found_text);
  gsize length = 0;
  const gchar* bytes = secret_value_get(secret, &length);
  std::string value(bytes ? bytes : "", bytes ? length : 0);
  secret_value_unref(secret);
  return value;
}

void SecretServiceStore::set_auth_data(const std::string& value) {
  std::lock_guard lock(mutex_);
  ErrorHolder failure;
  SecretValue* secret =
      secret_value_new(value.data(), static_cast<gssize>(value.size()), "text/plain");
  const gboolean stored = secret_password_store_binary_sync(
      &schema(), SECRET_COLLECTION_DEFAULT, "Tessary Auth", secret, nullptr, &failure.error,
      "service", service_text.c_str(), "account", account_text.c_str(), nullptr);
  secret_value_unref(secret);
  if (!stored || failure.error) {
    platform::log::write(Level::error, log_target,
                         "Storing the sign-in failed: " + failure.text());
  }
}

void SecretServiceStore::delete_auth_data() {
  std::lock_guard lock(mutex_);
  ErrorHolder failure;
  // FALSE without an error only means that nothing was stored, which counts as done.
  secret_password_clear_sync(&schema(), nullptr, &failure.error, "service", service_text.c_str(),
                             "account", account_text.c_str(), nullptr);
  if (failure.error) {
    platform::log::write(Level::error, log_target,
                         "Removing the stored sign-in failed: " + failure.text());
  }
}

}  // namespace tessary::auth
