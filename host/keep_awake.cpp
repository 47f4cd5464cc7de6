/*
 * Asks desktop services over D-Bus to hold off idling and suspending, using blocking calls on a
 * detached thread. The session bus comes first, with the portal tried before GNOME, and logind on
 * the system bus is the fallback. The first success ends the run, while each failure adds its text
 * to a single line that is logged when no service accepted.
 */
#include "host/keep_awake.hpp"

#include <gio/gio.h>
#include <gio/gunixfdlist.h>

#include <string>
#include <thread>

#include "core/platform/log.hpp"

namespace tessary::host::keep_awake {
namespace {

namespace log = platform::log;

constexpr const char* reason = "prevent app nap";
constexpr const char* target = "app::keep_awake";
// Inhibit flags shared by the portal and GNOME: 4 suspend, 8 idle.
constexpr guint32 suspend_and_idle = 4 | 8;
// Applies to each call separately, so three services that never answer can hold the thread for
// about 30 seconds.
constexpr gint timeout_ms = 10'000;

// Takes ownership of the error: the text is copied out before g_clear_error frees it. Only the
// local pointer is reset, so the caller's copy dangles and must not be used again.
std::string take_message(GError* error) {
  std::string message = error != nullptr ? error->message : "unknown error";
  g_clear_error(&error);
  return message;
}

// Each attempt returns an empty string on success, else why it failed. The connections are
// never closed: GNOME and the portal end an inhibition when its caller's connection goes.
std::string through_portal(GDBusConnection* session) {
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&options, "{sv}", "reason", g_variant_new_string(reason));
  GError* error = nullptr;
  // The a{sv} format consumes the builder and the call takes the floating parameters, so only the
  // reply needs an unref.
  GVariant* result = g_dbus_connection_call_sync(
      session, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
      "org.freedesktop.portal.Inhibit", "Inhibit",
      g_variant_new("(sua{sv})", "", suspend_and_idle, &options), G_VARIANT_TYPE("(o)"),
      G_DBUS_CALL_FLAGS_NONE, timeout_ms, nullptr, &error);
  if (result == nullptr) return "desktop portal: " + take_message(error);
  g_variant_unref(result);
  return {};
}

std::string through_gnome_session(GDBusConnection* session) {
  GError* error = nullptr;
  // Without auto-start, a bus name nobody owns fails the call instead of launching a service, and
  // the next attempt gets its turn.
  GVariant* result = g_dbus_connection_call_sync(
      session, "org.gnome.SessionManager", "/org/gnome/SessionManager",
      "org.gnome.SessionManager", "Inhibit",
      g_variant_new("(susu)", "com.tessary.drive", 0U, reason, suspend_and_idle),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, timeout_ms, nullptr, &error);
  if (result == nullptr) return "GNOME session: " + take_message(error);
  g_variant_unref(result);
  return {};
}

// logind hands back a file descriptor; the inhibition lasts while it stays open, so it is
// deliberately never closed.
std::string through_logind() {
  GError* error = nullptr;
  GDBusConnection* system = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
  if (system == nullptr) return "logind: " + take_message(error);
  GUnixFDList* fds = nullptr;
  GVariant* result = g_dbus_connection_call_with_unix_fd_list_sync(
      system, "org.freedesktop.login1", "/org/freedesktop/login1",
      "org.freedesktop.login1.Manager", "Inhibit",
      g_variant_new("(ssss)", "sleep:idle", "Tessary Drive", reason, "block"),
      G_VARIANT_TYPE("(h)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, timeout_ms, nullptr, &fds, nullptr,
      &error);
  if (result == nullptr) return "logind: " + take_message(error);
  g_variant_unref(result);
  // The list owns the descriptor; keeping the list keeps it open.
  static_cast<void>(fds);
  return {};
}

void run() {
  std::string failures;
  auto note = [&failures](const std::string& failure) {
    if (!failures.empty()) failures += "; ";
    failures += failure;
  };
  GError* error = nullptr;
  GDBusConnection* session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (session == nullptr) {
    // A missing session bus rules out the portal and GNOME only; logind is still tried below.
    note("session bus: " + take_message(error));
  } else {
    for (auto attempt : {through_portal, through_gnome_session}) {
      const std::string failure = attempt(session);
      if (failure.empty()) {
        log::write(log::Level::info, target, "The session will not idle or suspend while the program runs.");
        return;
      }
      note(failure);
    }
  }
  const std::string failure = through_logind();
  if (failure.empty()) {
    log::write(log::Level::info, target, "The system will not idle or suspend while the program runs.");
    return;
  }
  note(failure);
  log::write(log::Level::info, target,
             "No service took the keep-awake request; the session may idle or suspend (" + failures + ").");
}

}  // namespace

// The thread gets nothing from the caller's frame, so it may outlive this call without being
// joined.
void request() { std::thread(run).detach(); }

}  // namespace tessary::host::keep_awake
