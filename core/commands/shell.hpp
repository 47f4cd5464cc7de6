#pragma once
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace tessary::commands {

// What the tray shows of the synchronisation: the icon's name (hicolor theme), the status line
// (a disabled first item) and the label of the pause item.
struct TrayStatus {
  std::string icon;
  std::string text;
  std::string pause_label;
  bool paused = false;
};

// What the commands need of the program around them. The desktop host implements it with
// the GTK window and tray; headless mode with its event stream and no window or tray (those
// calls then have no effect). Tests implement it with a recorder.
class Shell {
 public:
  virtual ~Shell() = default;

  // Runs fn on the main thread (the GLib main context), after what is already queued.
  virtual void run_on_main(std::function<void()> fn) = 0;

  // Sends an event to the page: "log://log", "mqtt://event", "sync://state", "auth://state".
  // Callable from any thread.
  virtual void emit(std::string_view event, const nlohmann::json& payload) = 0;

  // Sets the label of one tray item ("open", "website" or "quit"). Main thread only.
  virtual void set_tray_label(std::string_view item_id, std::string_view label) = 0;

  // Shows the synchronisation's status in the tray. Main thread only; nothing without a tray.
  virtual void set_tray_status(const TrayStatus& status) { (void)status; }

  // The desktop services below have no desktop to act on by default (headless mode, tests):
  // each then reports that it did nothing, and the command says so to the page or the log.
  // All are called on the main thread.

  // Puts text on the clipboard; false when there is none.
  virtual bool copy_text(const std::string& text) {
    (void)text;
    return false;
  }

  // Why a desktop open failed, for the user: "no application is registered for ...", the
  // handler's own error. Empty when a handler took the URI.
  using OpenDone = std::function<void(std::optional<std::string> failure)>;

  // Opens an https:, mailto: or file: URI with the desktop's default handler and calls done
  // once, on the main thread, when the handler was started or could not be.
  virtual void open_uri(const std::string& uri, OpenDone done) {
    (void)uri;
    done(std::string("there is no desktop to open it with in headless mode"));
  }

  // Asks a yes/no question in a native dialog and calls answer once, on the main thread:
  // true for yes, false for no, nullopt when no dialog can be shown here (the page asks).
  virtual void ask_yes_no(const std::string& title, const std::string& message,
                          std::function<void(std::optional<bool>)> answer) {
    (void)title;
    (void)message;
    answer(std::nullopt);
  }

  // Shows a desktop notification of new sync errors; clicking it shows the window on the sync
  // errors screen ("app://navigate" {"path": "/sync-errors"}). Nothing where there is no
  // notification service.
  virtual void show_sync_errors_notification(const std::string& title, const std::string& body) {
    (void)title;
    (void)body;
  }

  // Registers (enabled) or drops the system-wide Shift+Ctrl+P shortcut, which then emits
  // "shortcut://reset-and-quit". Gives whether it is registered now.
  virtual bool set_reset_shortcut(bool enabled) {
    (void)enabled;
    return false;
  }
};

}  // namespace tessary::commands
