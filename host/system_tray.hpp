#pragma once
#include <gtk/gtk.h>

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "core/commands/shell.hpp"

typedef struct _AppIndicator AppIndicator;

namespace tessary::host {

// The status-area icon and its menu (Ayatana AppIndicator, exported over D-Bus to the
// desktop's tray): first the synchronisation's status line (disabled) and "pause" -> "Pause
// syncing" / "Resume syncing", a separator, then "open" -> "Open Tessary Drive", "website" ->
// "Go to <web host>", a separator, "quit" -> "Quit". The icon follows the status, one per
// state. Main thread only.
class SystemTray {
 public:
  struct Actions {
    std::function<void()> open;
    std::function<void()> website;
    std::function<void()> quit;
    std::function<void(bool pause)> pause;  // true: pause, false: resume
  };

  explicit SystemTray(Actions actions);
  SystemTray(const SystemTray&) = delete;
  SystemTray& operator=(const SystemTray&) = delete;

  // Relabels one item by id; an unknown id changes nothing. The label is used as given
  // (no mnemonics, no trimming).
  void set_label(std::string_view item_id, std::string_view label);
  // Icon, status line and pause item for the synchronisation's status.
  void set_status(const commands::TrayStatus& status);

 private:
  GtkMenuItem* add_item(const char* id, const std::string& label);
  void activated(const std::string& id) const;

  Actions actions_;
  AppIndicator* indicator_ = nullptr;
  GtkWidget* menu_ = nullptr;
  std::map<std::string, GtkMenuItem*, std::less<>> items_;
  GtkMenuItem* status_ = nullptr;
  GtkMenuItem* pause_ = nullptr;
  bool paused_ = false;
  std::string icon_;
};

// The menu's default labels, by item id.
std::string default_tray_label(std::string_view item_id);

}  // namespace tessary::host
