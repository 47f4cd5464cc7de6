#pragma once
#include <gtk/gtk.h>

#include <functional>
#include <map>
#include <string>
#include <string_view>

typedef struct _AppIndicator AppIndicator;

namespace tessary::host {

// The status-area icon and its menu (Ayatana AppIndicator, exported over D-Bus to the
// desktop's tray): "open" -> "Open Tessary Drive", "website" -> "Go to <web host>", a
// separator, "quit" -> "Quit". Main thread only.
class SystemTray {
 public:
  struct Actions {
    std::function<void()> open;
    std::function<void()> website;
    std::function<void()> quit;
  };

  explicit SystemTray(Actions actions);
  SystemTray(const SystemTray&) = delete;
  SystemTray& operator=(const SystemTray&) = delete;

  // Relabels one item by id; an unknown id changes nothing. The label is used as given
  // (no mnemonics, no trimming).
  void set_label(std::string_view item_id, std::string_view label);

 private:
  void add_item(const char* id, const std::string& label);
  void activated(const std::string& id) const;

  Actions actions_;
  AppIndicator* indicator_ = nullptr;
  GtkWidget* menu_ = nullptr;
  std::map<std::string, GtkMenuItem*, std::less<>> items_;
};

// The menu's default labels, by item id.
std::string default_tray_label(std::string_view item_id);

}  // namespace tessary::host
