/*
 * Follows whether the tray watcher's name has an owner on the session bus and passes each new
 * answer to the callback. Both bus handlers end in set, which drops repeats, so the callback sees
 * changes only.
 */
#include "host/tray_host.hpp"

#include "core/platform/log.hpp"

namespace tessary::host {

namespace {

constexpr const char* watcher_name = "org.kde.StatusNotifierWatcher";

}  // namespace

TrayHost::TrayHost(std::function<void(bool present)> changed) : changed_(std::move(changed)) {
  // Without a session bus the vanished handler runs once: no tray, which is the truth.
  watch_ = g_bus_watch_name(
      G_BUS_TYPE_SESSION, watcher_name, G_BUS_NAME_WATCHER_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, gpointer self) { static_cast<TrayHost*>(self)->set(true); },
      [](GDBusConnection*, const gchar*, gpointer self) { static_cast<TrayHost*>(self)->set(false); }, this,
      nullptr);
}

TrayHost::~TrayHost() {
  if (watch_ != 0) g_bus_unwatch_name(watch_);
}

void TrayHost::set(bool present) {
  // An empty optional equals neither true nor false, so the first answer gets through even when it
  // is false. present_ is stored before the callback runs, so a callback that reads present() sees
  // the new value.
  if (present_ == present) return;
  present_ = present;
  platform::log::write(platform::log::Level::info, "app::system_tray",
                       present ? "A tray shows the program's icon: closing the window hides it."
                               : "No tray on this desktop: closing the window minimises it.");
  if (changed_) changed_(present);
}

}  // namespace tessary::host
