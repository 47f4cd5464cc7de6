/*
 * Sends desktop notifications over the D-Bus session bus and reports clicks on them, without
 * blocking the caller. The first request starts an asynchronous bus lookup; until that ends only
 * the newest request is kept, and it is sent once the connection is there. The reply to each
 * Notify call brings an id, which is stored so that later signals can be matched to the
 * notifications sent from here.
 */
#include "host/desktop_notifications.hpp"

#include "core/platform/log.hpp"

namespace tessary::host {

namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kTarget = "app::notifications";

void note(const std::string& message) { platform::log::write(platform::log::Level::debug, kTarget, message); }

}  // namespace

DesktopNotifications::DesktopNotifications(std::function<void()> clicked) : clicked_(std::move(clicked)) {}

// Undoes what on_bus set up: the subscription goes first, while the connection is still held, then
// the reference from g_bus_get_finish is given back.
DesktopNotifications::~DesktopNotifications() {
  if (bus_ != nullptr) {
    if (subscription_ != 0) g_dbus_connection_signal_unsubscribe(bus_, subscription_);
    g_object_unref(bus_);
  }
}

void DesktopNotifications::show(const std::string& title, const std::string& body) {
  // A failed lookup is final: bus_missing_ is never reset, so later requests return here.
  if (bus_missing_) return;
  if (bus_ != nullptr) {
    send(title, body);
    return;
  }
  // The last one asked for before the bus answered; older ones would only repeat it.
  pending_ = [this, title, body] { send(title, body); };
  // With a lookup already running, replacing pending_ is enough. Three calls before the answer
  // give one lookup and one notification, the third.
  if (bus_asked_) return;
  bus_asked_ = true;
  g_bus_get(G_BUS_TYPE_SESSION, nullptr, &DesktopNotifications::on_bus, this);
}

void DesktopNotifications::on_bus(GObject*, GAsyncResult* result, gpointer data) {
  auto* self = static_cast<DesktopNotifications*>(data);
  GError* error = nullptr;
  self->bus_ = g_bus_get_finish(result, &error);
  if (self->bus_ == nullptr) {
    self->bus_missing_ = true;  // headless or no session: no notifications, no complaint
    note(std::string("No session bus: ") + (error ? error->message : "unknown"));
    if (error) g_error_free(error);
    self->pending_ = nullptr;
    return;
  }
  // The null member name lets each signal of this interface on this path through; on_signal then
  // picks the two it needs by name.
  self->subscription_ = g_dbus_connection_signal_subscribe(
      self->bus_, kService, kService, nullptr, kPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      &DesktopNotifications::on_signal, self, nullptr);
  if (auto pending = std::move(self->pending_)) pending();
  // A moved-from std::function is left in an unspecified state, so pending_ is emptied explicitly.
  self->pending_ = nullptr;
}

void DesktopNotifications::send(const std::string& title, const std::string& body) {
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  // Actions are listed as pairs of key and label. This key must stay the same as the one on_signal
  // compares with.
  g_variant_builder_add(&actions, "s", "default");
  g_variant_builder_add(&actions, "s", title.c_str());
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  // Building the tuple consumes both builders, and the call takes over the floating tuple, so
  // nothing is freed here. The 0u asks for a new notification instead of replacing one.
  g_dbus_connection_call(bus_, kService, kPath, kService, "Notify",
                         g_variant_new("(susssasa{sv}i)", "Tessary Drive", 0u, "tessary-drive", title.c_str(),
                                       body.c_str(), &actions, &hints, -1),
                         G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                         &DesktopNotifications::on_shown, this);
}

void DesktopNotifications::on_shown(GObject* source, GAsyncResult* result, gpointer data) {
  auto* self = static_cast<DesktopNotifications*>(data);
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (reply == nullptr) {
    // No notification service on this desktop: nothing to show.
    note(std::string("Notification not shown: ") + (error ? error->message : "unknown"));
    if (error) g_error_free(error);
    return;
  }
  guint32 id = 0;
  g_variant_get(reply, "(u)", &id);
  g_variant_unref(reply);
  // Clicks are recognised only from here on, because on_signal ignores ids that are not in shown_.
  self->shown_.insert(id);
}

void DesktopNotifications::on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal,
                                     GVariant* parameters, gpointer data) {
  auto* self = static_cast<DesktopNotifications*>(data);
  const std::string name = signal;
  if (name == "ActionInvoked" && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
    guint32 id = 0;
    const gchar* action = nullptr;
    // "&s" borrows the string from parameters, so action must not be freed or kept beyond this
    // call.
    g_variant_get(parameters, "(u&s)", &id, &action);
    // Other programs' notifications raise the same signal: only ours open the window.
    if (self->shown_.contains(id) && std::string(action) == "default" && self->clicked_) self->clicked_();
  } else if (name == "NotificationClosed" && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
    guint32 id = 0;
    guint32 reason = 0;
    g_variant_get(parameters, "(uu)", &id, &reason);
    // Erasing an unknown id does nothing, so closed notifications of other programs need no check.
    self->shown_.erase(id);
  }
}

}  // namespace tessary::host
