/*
 * Builds the tray icon and its GTK menu and keeps both in step with the synchronisation status it
 * is given. The constructor fills the menu, writes the embedded icons to disk, then hands the icon
 * name and the menu to the indicator. Later changes come in through set_status and set_label,
 * while clicks go out through activated to the stored actions. The item id ties these paths
 * together: the same string picks the default label, the entry in the item map and the action to
 * run.
 */
#include "host/system_tray.hpp"

#include <libayatana-appindicator/app-indicator.h>

#include <filesystem>

#include "core/platform/log.hpp"
#include "core/commands/tray_status.hpp"
#include "host/assets.hpp"
#include "tessary/build_config.hpp"

namespace tessary::host {
namespace {

namespace log = platform::log;
using commands::tray_icon_name;
using commands::TrayState;
constexpr const char* target = "app::system_tray";
constexpr const char* icon_name = "tessary-drive-tray-symbolic";

// The tray host reads the icon by name from a folder (it may live in another process), so the
// embedded image is written out once per start into the user's runtime folder.
std::string write_icon_folder() {
  const std::filesystem::path folder =
      std::filesystem::path(g_get_user_runtime_dir()) / build_config::identifier / "icons";
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  // The empty string tells the constructor to leave the indicator's theme path alone; the tray is
  // still created, only without this folder to search for icons.
  if (error) {
    log::write(log::Level::warn, target, "Cannot create the tray icon folder: " + error.message());
    return {};
  }
  for (const std::string& name : {std::string(icon_name) + ".png", std::string(icon_name) + ".svg",
                                  tray_icon_name(TrayState::up_to_date) + ".svg", tray_icon_name(TrayState::syncing) + ".svg",
                                  tray_icon_name(TrayState::errors) + ".svg", tray_icon_name(TrayState::paused) + ".svg",
                                  tray_icon_name(TrayState::offline) + ".svg"}) {
    const auto bytes = assets::host_file(name);
    GError* failure = nullptr;
    // A missing asset short-circuits the write and leaves `failure` null, which is how the log
    // line tells "not embedded" from a write error. One bad icon does not stop the others from
    // being written.
    if (!bytes || !g_file_set_contents((folder / name).c_str(), bytes->data(),
                                       static_cast<gssize>(bytes->size()), &failure)) {
      log::write(log::Level::warn, target,
                 "Cannot write the tray icon " + name + ": " + (failure ? failure->message : "not embedded"));
      g_clear_error(&failure);
    }
  }
  return folder.string();
}

}  // namespace

// Gives an empty string for any other id. "status" and "pause" are among those, because their text
// depends on the state and comes from TrayTexts.
std::string default_tray_label(std::string_view item_id) {
  if (item_id == "open") return "Open " + std::string(build_config::product_name);
  if (item_id == "website") return "Go to " + std::string(build_config::web_host);
  if (item_id == "quit") return "Quit";
  return {};
}

SystemTray::SystemTray(Actions actions) : actions_(std::move(actions)) {
  menu_ = gtk_menu_new();
  // Ours first, above the program's own items: what synchronisation is doing, and its switch.
  status_ = add_item("status", commands::TrayTexts().status_line({TrayState::up_to_date, 0}));
  // An insensitive item cannot be clicked, so activated needs no branch for "status".
  gtk_widget_set_sensitive(GTK_WIDGET(status_), FALSE);
  pause_ = add_item("pause", commands::TrayTexts().pause_label(false));
  gtk_menu_shell_append(GTK_MENU_SHELL(menu_), gtk_separator_menu_item_new());
  add_item("open", default_tray_label("open"));
  add_item("website", default_tray_label("website"));
  gtk_menu_shell_append(GTK_MENU_SHELL(menu_), gtk_separator_menu_item_new());
  add_item("quit", default_tray_label("quit"));
  gtk_widget_show_all(menu_);

  indicator_ = app_indicator_new(std::string(build_config::identifier).c_str(), icon_name,
                                 APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  // The files have to be on disk and their folder set as the theme path before the state icon is
  // named below, since the tray host looks the icon up by that name.
  const std::string folder = write_icon_folder();
  if (!folder.empty()) app_indicator_set_icon_theme_path(indicator_, folder.c_str());
  // Remembered so that set_status can tell whether the icon really changes.
  icon_ = tray_icon_name(TrayState::up_to_date);
  app_indicator_set_icon_full(indicator_, icon_.c_str(), std::string(build_config::product_name).c_str());
  app_indicator_set_menu(indicator_, GTK_MENU(menu_));
  app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
}

// The menu owns the widget; the pointers kept in the map and returned here are borrowed from it
// and stay usable only while the menu exists.
GtkMenuItem* SystemTray::add_item(const char* id, const std::string& label) {
  GtkWidget* item = gtk_menu_item_new_with_label(label.c_str());
  // Ids are static strings; the tray lives as long as the process.
  g_object_set_data(G_OBJECT(item), "tessary-item-id", const_cast<char*>(id));
  // The unary plus turns the captureless lambda into the plain function pointer GTK needs. The
  // tray itself travels as user data, a raw pointer, so the object must stay at its address while
  // the menu lives.
  g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem* self, gpointer tray) {
                     const auto* id_of = static_cast<const char*>(g_object_get_data(G_OBJECT(self), "tessary-item-id"));
                     static_cast<SystemTray*>(tray)->activated(id_of);
                   }),
                   this);
  gtk_menu_shell_append(GTK_MENU_SHELL(menu_), item);
  items_.emplace(id, GTK_MENU_ITEM(item));
  return GTK_MENU_ITEM(item);
}

// An id whose action is empty does nothing. The pause item asks for the opposite of the last
// reported state: with paused_ false it calls pause(true). paused_ is not flipped here; it changes
// only when set_status reports the result.
void SystemTray::activated(const std::string& id) const {
  if (id == "open" && actions_.open) actions_.open();
  else if (id == "website" && actions_.website) actions_.website();
  else if (id == "quit" && actions_.quit) actions_.quit();
  else if (id == "pause" && actions_.pause) actions_.pause(!paused_);
}

void SystemTray::set_status(const commands::TrayStatus& status) {
  // Updated together with the label below, so a click asks for what the item's text offers.
  paused_ = status.paused;
  gtk_menu_item_set_label(status_, status.text.c_str());
  gtk_menu_item_set_label(pause_, status.pause_label.c_str());
  // The title is what panels show as the icon's tooltip or beside it.
  app_indicator_set_title(indicator_, status.text.c_str());
  if (status.icon != icon_) {
    icon_ = status.icon;
    app_indicator_set_icon_full(indicator_, icon_.c_str(), status.text.c_str());
  }
}

// The transparent comparator of the map allows a lookup by string_view without a copy, but the
// label is copied because GTK needs a terminated string. A label set here for "status" or "pause"
// lasts only until the next set_status.
void SystemTray::set_label(std::string_view item_id, std::string_view label) {
  const auto item = items_.find(item_id);
  if (item == items_.end()) return;
  gtk_menu_item_set_label(item->second, std::string(label).c_str());
}

}  // namespace tessary::host
