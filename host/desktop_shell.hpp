#pragma once
#include <webkit2/webkit2.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "core/commands/shell.hpp"

namespace tessary::host {

class DesktopNotifications;
class SystemTray;

// The commands' view of the desktop: the GLib main loop, the window's page and the tray.
// Created before the window so that early log records have a place to go; records and events
// sent before the page exists are dropped.
class DesktopShell final : public commands::Shell {
 public:
  // Queued on the default main context behind what is already there, also when called from
  // the main thread itself.
  void run_on_main(std::function<void()> fn) override;
  void emit(std::string_view event, const nlohmann::json& payload) override;
  void set_tray_label(std::string_view item_id, std::string_view label) override;
  void set_tray_status(const commands::TrayStatus& status) override;
  bool copy_text(const std::string& text) override;
  void open_uri(const std::string& uri, OpenDone done) override;
  void ask_yes_no(const std::string& title, const std::string& message,
                  std::function<void(std::optional<bool>)> answer) override;
  bool set_reset_shortcut(bool enabled) override;
  void show_sync_errors_notification(const std::string& title, const std::string& body) override;

  // Completes one bridge call in the page: __TESSARY__.resolve(id, ok, value). Any thread.
  // The value keeps its members' order.
  void resolve(const nlohmann::json& id, bool ok, const nlohmann::ordered_json& value);

  // Main thread. The page's view changes when the page is let go (nullptr: events and answers
  // are dropped, as for a page that reloads) and made again.
  void attach_page(WebKitWebView* view) { view_ = view; }
  // Main thread, once each, at start-up.
  void attach_tray(SystemTray* tray) { tray_ = tray; }
  void attach_window(GtkWindow* window) { window_ = window; }
  void attach_notifications(DesktopNotifications* notifications) { notifications_ = notifications; }

 private:
  // Runs a script in the page on the main thread; the script text is built by the caller's
  // thread so the main thread only hands it over.
  void evaluate_on_main(std::string script);

  WebKitWebView* view_ = nullptr;
  SystemTray* tray_ = nullptr;
  GtkWindow* window_ = nullptr;
  DesktopNotifications* notifications_ = nullptr;
  bool shortcut_bound_ = false;
};

}  // namespace tessary::host
