#pragma once
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <string>
#include <optional>
#include <utility>

namespace tessary::host {

// The only window (label "main"): "Tessary Drive", 900 x 750, 650 x 600 to 1280 x 800, placed
// by the window manager, showing the embedded page. It is never destroyed while the process
// runs: a close request hides it and the tray's open item brings it back; on a desktop that
// shows no tray icon it minimises it instead, so the window stays within reach. Main thread only.
class MainWindow {
 public:
  static constexpr const char* label = "main";

  MainWindow();

  // Shows the window for the first time. `first_shown` runs once, from the main loop, after the
  // window was mapped and had a chance to draw: the web view's costly set-up (the web engine's
  // first start) then no longer delays the window itself.
  void show(std::function<void()> first_shown);
  // Or, started with the session: the window stays hidden (the caller loads the page all the
  // same, from the main loop); show_and_focus shows it the first time. Without a tray it is
  // shown minimised instead, once set_tray_shown said so.
  void start_hidden();
  // Whether the desktop shows the tray icon, at start and whenever that changes. Until told,
  // the window acts as without a tray. A tray that goes away while the window is hidden
  // leaves it minimised.
  void set_tray_shown(bool shown);
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  // Puts a web view using `content` (the bridge's scripts and handler) into the window and
  // starts loading the page from the asset scheme. Once; later views (see below) use the same
  // content. `attach` is told of every view put in (and of nullptr when it is let go).
  void load_page(WebKitUserContentManager* content, std::function<void(WebKitWebView*)> attach);
  // While the window is closed to the tray the page is let go (its web process ends) once
  // `may_rest` says the page has nothing left to do; it is made again when the window shows.
  // Checked every kRestCheckSeconds while the window is hidden.
  void let_page_rest_when(std::function<bool()> may_rest) { may_rest_ = std::move(may_rest); }
  static constexpr unsigned kRestCheckSeconds = 5;

  GtkWindow* window() const { return window_; }

  // Shows a hidden or minimised window where it was, raises it and gives it the focus. When the
  // page had been let go it is made again, showing `open` (a screen's path) if given: true then,
  // and the page needs no other request to show that screen.
  bool show_and_focus(const char* open = nullptr);
  // What a close request does: remember where the window was, then hide it, or minimise it
  // where there is no tray to bring it back.
  void close();
  void hide();

 private:
  // The page's view: made, let go while the window is hidden, made again when it shows.
  void make_view(const std::string& uri);
  void watch_rest();
  void release_page();
  void restore_page();

  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  WebKitWebContext* context_ = nullptr;  // the view's; let go with it
  std::function<void(WebKitWebView*)> attach_;
  std::function<bool()> may_rest_;
  unsigned rest_timer_ = 0;
  unsigned rest_pages_timer_ = 0;
  static constexpr unsigned kRestPagesSeconds = 3;
  std::string pending_open_;
  std::function<void()> first_shown_;
  bool mapped_once_ = false;
  std::optional<bool> tray_shown_;
  bool hidden_start_pending_ = false;
  std::optional<std::pair<int, int>> hidden_at_;
};

// A web context for the page: the asset scheme and the system's preferred languages. Each page
// made gets its own, let go with it, so that a page let go takes its network process along.
WebKitWebContext* new_web_context();

}  // namespace tessary::host
