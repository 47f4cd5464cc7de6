/*
 * Keeps one secret text in the desktop's Secret Service through libsecret, after a short D-Bus
 * probe has shown that the service answers. Reading, writing and removing follow one path: take
 * mutex_, probe, make one blocking libsecret call, then record the outcome in availability_.
 * start_service_early runs the same probe on a thread of its own, and later calls wait for that
 * thread only until a deadline counted from its start. early_mutex_ guards just that thread's
 * state; it may be taken while mutex_ is held, never the other way round.
 */
#include "core/auth/credential_store.hpp"

#include <gio/gio.h>
#include <libsecret/secret.h>

#include "core/platform/log.hpp"

namespace tessary::auth {

namespace {

using platform::log::Level;

constexpr std::string_view log_target = "app::auth_data";

// Keyed by the two attributes only (not the schema name), like a keychain item keyed by
// service and account: another program's item with the same attributes is the same item.
const SecretSchema& schema() {
  // The entry with a null name ends the attribute list, as libsecret expects. Being static, the
  // schema keeps one address for every call.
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

// libsecret's variadic calls take NUL-terminated C strings, which a string_view does not promise,
// so both attributes are held as std::string.
const std::string service_text{SecretServiceStore::service};
const std::string account_text{SecretServiceStore::account};

// Owns a GError and turns it into log text; the message never holds the secret.
struct ErrorHolder {
  // Must be null whenever its address goes to a GLib call, so a holder used for several calls has
  // to be cleared between them.
  GError* error = nullptr;
  ~ErrorHolder() {
    if (error) g_error_free(error);
  }
  std::string text() const { return error && error->message ? error->message : "unknown error"; }
};

// A service that answers, even with "no such method", is there; everything the bus itself
// says instead (no owner, activation failed) or silence is not.
bool answered_by_the_service(const GError* error) {
  // g_error_matches is false for a null error, so a failure without details counts as no answer.
  return g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_INTERFACE) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT);
}

}  // namespace

std::string_view availability_name(StoreAvailability availability) {
  return availability == StoreAvailability::ok ? "ok" : "unavailable";
}

// The thread works on this object's members, so it has to end before they go; destroying a
// joinable std::thread would also terminate the process. Destruction therefore blocks while a
// probe is still running.
SecretServiceStore::~SecretServiceStore() {
  if (early_.joinable()) early_.join();
}

void SecretServiceStore::start_service_early() {
  std::lock_guard lock(early_mutex_);
  // The thread stays joinable until the destructor joins it, even after its work is done, so a
  // second call does nothing.
  if (early_.joinable()) return;
  // Set under the lock before the thread starts, so a store call that comes next sees a pending
  // probe together with its start time.
  early_pending_ = true;
  early_started_ = std::chrono::steady_clock::now();
  early_ = std::thread([this] {
    // Runs without early_mutex_, otherwise why_unreachable could not give up at its deadline. The
    // answer is only logged, not kept: later calls ask the service again.
    const std::string why = ask_service();
    if (!why.empty()) platform::log::write(Level::info, log_target, "No credential store at start-up: " + why);
    std::lock_guard done(early_mutex_);
    early_pending_ = false;
    early_done_.notify_all();
  });
}

std::string SecretServiceStore::why_unreachable() {
  {
    std::unique_lock lock(early_mutex_);
    // The deadline is a fixed point in time, not a wait per call: with 500 ms, a call made 200 ms
    // after the start waits 300 ms at most, and one made after 600 ms fails at once if the probe
    // is still pending.
    if (early_pending_ &&
        !early_done_.wait_until(lock, early_started_ + early_answer_within, [this] { return !early_pending_; })) {
      return "the Secret Service did not answer within " + std::to_string(early_answer_within.count()) +
             " ms of start-up";
    }
  }
  return ask_service();
}

// Asks in two steps: NameHasOwner tells whether the service runs without starting it, then reading
// a property makes the bus start it if needed. An empty result means reachable.
std::string SecretServiceStore::ask_service() {
  ErrorHolder failure;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &failure.error);
  if (bus == nullptr) return "no session bus: " + failure.text();
  // The time bound applies to each call on its own. The call takes over the floating arguments; a
  // null result means that failure.error is set, also when the reply has another type than
  // `reply`.
  const auto call = [&](const char* name, const char* path, const char* interface, const char* method,
                        GVariant* arguments, const char* reply) {
    return g_dbus_connection_call_sync(bus, name, path, interface, method, arguments, G_VARIANT_TYPE(reply),
                                       G_DBUS_CALL_FLAGS_NONE, static_cast<gint>(answer_within_.count()), nullptr,
                                       &failure.error);
  };
  // Not running: the bus starts it on the call below, which is what may never end.
  bool running = false;
  if (GVariant* owned = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                             g_variant_new("(s)", "org.freedesktop.secrets"), "(b)")) {
    g_variant_get(owned, "(b)", &running);
    g_variant_unref(owned);
  }
  // A failed ownership query is not fatal, the property read below decides. Its error must go
  // first, because GLib needs an empty error for the next call.
  g_clear_error(&failure.error);
  // The flag is never cleared, but it counts only while the name has no owner, so a service that
  // appears later is used again.
  if (!running && start_stalled_) {
    g_object_unref(bus);
    return "the Secret Service did not start";
  }
  // The property's value is not looked at; that a reply came is the whole answer.
  GVariant* reply = call("org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.DBus.Properties",
                         "Get", g_variant_new("(ss)", "org.freedesktop.Secret.Service", "Collections"), "(v)");
  g_object_unref(bus);
  if (reply != nullptr) {
    g_variant_unref(reply);
    return {};
  }
  if (answered_by_the_service(failure.error)) return {};
  if (g_error_matches(failure.error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT)) {
    // Only a start that timed out is remembered. A service that had an owner and was merely slow
    // is asked again on the next call.
    if (!running) start_stalled_ = true;
    return "the Secret Service did not answer within " + std::to_string(answer_within_.count()) + " ms";
  }
  return "no Secret Service on the session bus: " + failure.text();
}

std::string SecretServiceStore::get_auth_data() {
  // Held through the probe and the libsecret call, so a second caller waits for both, including
  // any prompt the user has to answer.
  std::lock_guard lock(mutex_);
  if (const std::string why = why_unreachable(); !why.empty()) {
    availability_ = StoreAvailability::unavailable;
    platform::log::write(Level::warn, log_target, "Reading the stored sign-in failed: " + why);
    return std::string(denied_text);
  }
  ErrorHolder failure;
  // The binary calls keep the text byte for byte, an embedded NUL included.
  SecretValue* secret = secret_password_lookup_binary_sync(
      &schema(), nullptr, &failure.error, "service", service_text.c_str(), "account",
      account_text.c_str(), nullptr);
  // A null secret is ambiguous: with an error the store failed, without one no item exists. The
  // error is therefore checked first.
  if (failure.error) {
    if (secret) secret_value_unref(secret);
    availability_ = StoreAvailability::unavailable;
    platform::log::write(Level::warn, log_target,
                         "Reading the stored sign-in failed: " + failure.text());
    return std::string(denied_text);
  }
  // A missing item still counts as ok, since the store did answer.
  availability_ = StoreAvailability::ok;
  if (!secret) return std::string(not_found_text);
  gsize length = 0;
  const gchar* bytes = secret_value_get(secret, &length);
  // The bytes belong to `secret`, so they are copied before it is released. Passing the length
  // keeps text after an embedded NUL.
  std::string value(bytes ? bytes : "", bytes ? length : 0);
  secret_value_unref(secret);
  return value;
}

void SecretServiceStore::set_auth_data(const std::string& value) {
  std::lock_guard lock(mutex_);
  if (const std::string why = why_unreachable(); !why.empty()) {
    availability_ = StoreAvailability::unavailable;
    platform::log::write(Level::error, log_target, "Storing the sign-in failed: " + why);
    return;
  }
  ErrorHolder failure;
  // The value holds its own copy of the text, and our reference is dropped whether or not storing
  // succeeds.
  SecretValue* secret =
      secret_value_new(value.data(), static_cast<gssize>(value.size()), "text/plain");
  const gboolean stored = secret_password_store_binary_sync(
      &schema(), SECRET_COLLECTION_DEFAULT, "Tessary Auth", secret, nullptr, &failure.error,
      "service", service_text.c_str(), "account", account_text.c_str(), nullptr);
  secret_value_unref(secret);
  // The caller gets no result from this method; a failure shows only in availability_ and the log.
  if (!stored || failure.error) {
    availability_ = StoreAvailability::unavailable;
    platform::log::write(Level::error, log_target,
                         "Storing the sign-in failed: " + failure.text());
    return;
  }
  availability_ = StoreAvailability::ok;
}

void SecretServiceStore::delete_auth_data() {
  std::lock_guard lock(mutex_);
  if (const std::string why = why_unreachable(); !why.empty()) {
    availability_ = StoreAvailability::unavailable;
    platform::log::write(Level::error, log_target, "Removing the stored sign-in failed: " + why);
    return;
  }
  ErrorHolder failure;
  // FALSE without an error only means that nothing was stored, which counts as done.
  secret_password_clear_sync(&schema(), nullptr, &failure.error, "service", service_text.c_str(),
                             "account", account_text.c_str(), nullptr);
  if (failure.error) {
    availability_ = StoreAvailability::unavailable;
    platform::log::write(Level::error, log_target,
                         "Removing the stored sign-in failed: " + failure.text());
    return;
  }
  availability_ = StoreAvailability::ok;
}

}  // namespace tessary::auth
