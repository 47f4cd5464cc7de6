#pragma once
#include <gio/gio.h>

#include <functional>
#include <set>
#include <string>

namespace tessary::host {

// Desktop notifications through the session bus's org.freedesktop.Notifications, each with a
// "default" action: clicking one of ours calls `clicked`. Where there is no session bus or no
// notification service, nothing is shown and nothing fails. Main thread only (the bus replies
// and signals arrive on the main context).
class DesktopNotifications {
 public:
  explicit DesktopNotifications(std::function<void()> clicked);
  ~DesktopNotifications();
  DesktopNotifications(const DesktopNotifications&) = delete;
  DesktopNotifications& operator=(const DesktopNotifications&) = delete;

  void show(const std::string& title, const std::string& body);

 private:
  static void on_bus(GObject* source, GAsyncResult* result, gpointer self);
  static void on_shown(GObject* source, GAsyncResult* result, gpointer self);
  static void on_signal(GDBusConnection* connection, const gchar* sender, const gchar* path,
                        const gchar* interface, const gchar* signal, GVariant* parameters, gpointer self);
  void send(const std::string& title, const std::string& body);

  std::function<void()> clicked_;
  GDBusConnection* bus_ = nullptr;
  bool bus_asked_ = false;
  bool bus_missing_ = false;
  guint subscription_ = 0;
  std::set<guint32> shown_;  // ids of our notifications still on screen
  // Shown before the bus answered: sent once it did.
  std::function<void()> pending_;
};

}  // namespace tessary::host
