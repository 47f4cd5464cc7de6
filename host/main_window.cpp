#include "host/main_window.hpp"

#include <gdk/gdkx.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/platform/log.hpp"
#include "host/asset_scheme.hpp"
#include "host/assets.hpp"
#include "host/preferred_languages.hpp"
#include "host/resting_pages.hpp"
#include "tessary/build_config.hpp"

namespace tessary::host {
namespace {

namespace log = platform::log;
constexpr const char* target = "app::main";

bool devtools_requested() {
  const char* value = std::getenv("TESSARY_DEVTOOLS");
  return value != nullptr && std::strcmp(value, "1") == 0;
}

// The page may only ever be our own: a navigation anywhere else (a link, a redirect, a frame)
// is refused, which also keeps foreign pages away from the bridge.
bool own_page(const char* uri) {
  return uri != nullptr && (g_str_has_prefix(uri, "tessary://localhost/") || std::strcmp(uri, "about:blank") == 0);
}

gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && own_page(uri)) return FALSE;
  // Only the scheme and host are logged: a link's path or query may carry anything.
  std::string where = "an address that is not a URL";
  if (GUri* parsed = g_uri_parse(uri != nullptr ? uri : "", G_URI_FLAGS_NONE, nullptr)) {
    where = std::string(g_uri_get_scheme(parsed)) + "://" + (g_uri_get_host(parsed) ? g_uri_get_host(parsed) : "");
    g_uri_unref(parsed);
  }
  log::write(log::Level::warn, target, "Blocked the window's navigation to " + where + ".");
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

void web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer) {
  // A crashed page would leave a blank window for the rest of the session; load it again.
  log::write(log::Level::error, target,
             reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "The page ran out of memory; reloading it."
                                                                : "The page's process ended; reloading it.");
  webkit_web_view_load_uri(view, start_page);
}

}  // namespace

WebKitWebContext* new_web_context() {
  WebKitWebContext* context = webkit_web_context_new();
  register_asset_scheme(context);
  const std::vector<std::string> tags = system_language_tags();
  if (!tags.empty()) {
    std::vector<const char*> list;
    for (const auto& tag : tags) list.push_back(tag.c_str());
    list.push_back(nullptr);
    webkit_web_context_set_preferred_languages(context, list.data());
  }
  return context;
}

MainWindow::MainWindow() {
  // A steady text caret. GTK's own entries stop blinking after a few seconds without input;
  // the web view has no such timeout and, once blinking, blinks for as long as a field keeps
  // the focus: two repaints of the page a second on a window left open, the program's main
  // cost at rest. Its blinking is decided when the caret appears, so this comes first.
  g_object_set(gtk_settings_get_default(), "gtk-cursor-blink", FALSE, nullptr);
  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window_, std::string(build_config::product_name).c_str());
  gtk_window_set_default_size(window_, 900, 750);
  GdkGeometry limits{};
  limits.min_width = 650;
  limits.min_height = 600;
  limits.max_width = 1280;
  limits.max_height = 800;
  gtk_window_set_geometry_hints(window_, nullptr, &limits,
                                static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
  gtk_window_set_resizable(window_, TRUE);
  gtk_window_set_decorated(window_, TRUE);
  if (const auto icon = assets::host_file("icon.png")) {
    GInputStream* stream = g_memory_input_stream_new_from_data(icon->data(), static_cast<gssize>(icon->size()), nullptr);
    if (GdkPixbuf* pixbuf = gdk_pixbuf_new_from_stream(stream, nullptr, nullptr)) {
      gtk_window_set_icon(window_, pixbuf);
      g_object_unref(pixbuf);
    }
    g_object_unref(stream);
  }

  g_signal_connect(window_, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                     static_cast<MainWindow*>(self)->close();
                     return TRUE;  // the window is never destroyed
                   }),
                   this);
  g_signal_connect(window_, "map-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                     auto* self = static_cast<MainWindow*>(data);
                     // Shown by any way (the tray, a second start, a tray gone away): a page
                     // let go while hidden is made again.
                     self->restore_page();
                     if (self->mapped_once_) return FALSE;
                     self->mapped_once_ = true;
                     log::write(log::Level::info, target, "The main window is shown.");
                     // Below the redraw priority, so the window's first frame is drawn first.
                     g_idle_add_full(
                         G_PRIORITY_DEFAULT_IDLE,
                         [](gpointer window) -> gboolean {
                           auto& action = static_cast<MainWindow*>(window)->first_shown_;
                           if (action) action();
                           return G_SOURCE_REMOVE;
                         },
                         self, nullptr);
                     return FALSE;
                   }),
                   this);
}

void MainWindow::show(std::function<void()> first_shown) {
  first_shown_ = std::move(first_shown);
  gtk_widget_show(GTK_WIDGET(window_));
}

void MainWindow::start_hidden() {
  hidden_start_pending_ = true;
  if (tray_shown_) set_tray_shown(*tray_shown_);
}

void MainWindow::set_tray_shown(bool shown) {
  const bool was_hidden = tray_shown_.value_or(false) && !gtk_widget_get_visible(GTK_WIDGET(window_));
  tray_shown_ = shown;
  if (hidden_start_pending_) {
    hidden_start_pending_ = false;
    if (shown) {
      log::write(log::Level::info, target, "Started hidden: the tray's open item shows the window.");
    } else {
      log::write(log::Level::info, target, "Started minimised: no tray on this desktop to bring a hidden window back.");
      gtk_window_iconify(window_);
      gtk_widget_show(GTK_WIDGET(window_));
    }
    return;
  }
  if (!shown && was_hidden) {
    // The tray went away with the window out of sight: nothing else would bring it back.
    log::write(log::Level::info, target, "The tray is gone: the hidden window is now minimised.");
    if (hidden_at_) gtk_window_move(window_, hidden_at_->first, hidden_at_->second);
    gtk_window_iconify(window_);
    gtk_widget_show(GTK_WIDGET(window_));
  }
}

void MainWindow::close() {
  if (tray_shown_.value_or(false)) {
    hide();
  } else {
    gtk_window_iconify(window_);
  }
}

void MainWindow::load_page(WebKitUserContentManager* content, std::function<void(WebKitWebView*)> attach) {
  content_ = WEBKIT_USER_CONTENT_MANAGER(g_object_ref(content));
  attach_ = std::move(attach);
  make_view(start_page);
  // Started hidden: the page still starts the engine, then may rest.
  if (!gtk_widget_get_visible(GTK_WIDGET(window_))) watch_rest();
}

void MainWindow::make_view(const std::string& uri) {
  if (context_ == nullptr) context_ = new_web_context();
  view_ = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager", content_, nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  const bool devtools = devtools_requested();
  webkit_settings_set_enable_developer_extras(settings, devtools);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, devtools);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(decide_policy), nullptr);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(web_process_terminated), nullptr);
  g_signal_connect(view_, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer) {
                     static bool first = true;
                     if (event != WEBKIT_LOAD_FINISHED || !first) return;
                     first = false;
                     log::write(log::Level::info, target, "The page is loaded.");
                   }),
                   nullptr);
  // Which screen the page shows, for support and the desktop tests (our own paths only).
  g_signal_connect(view_, "notify::uri", G_CALLBACK(+[](WebKitWebView* view, GParamSpec*, gpointer) {
                     const char* shown = webkit_web_view_get_uri(view);
                     if (!own_page(shown) || !g_str_has_prefix(shown, "tessary://localhost/")) return;
                     std::string path(shown + std::strlen("tessary://localhost"));
                     path = path.substr(0, path.find_first_of("?#"));
                     log::write(log::Level::debug, target, "The page shows " + path);
                   }),
                   nullptr);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  gtk_widget_show(GTK_WIDGET(view_));
  // Added after the window was shown, the view would not get the keyboard focus by itself.
  gtk_widget_grab_focus(GTK_WIDGET(view_));
  webkit_web_view_load_uri(view_, uri.c_str());
  if (attach_) attach_(view_);
}

void MainWindow::watch_rest() {
  if (rest_timer_ != 0 || !may_rest_ || view_ == nullptr) return;
  rest_timer_ = g_timeout_add_seconds(
      kRestCheckSeconds,
      [](gpointer data) -> gboolean {
        auto* self = static_cast<MainWindow*>(data);
        if (self->view_ == nullptr || gtk_widget_get_visible(GTK_WIDGET(self->window_))) {
          self->rest_timer_ = 0;
          return G_SOURCE_REMOVE;
        }
        if (!self->may_rest_()) return G_SOURCE_CONTINUE;
        self->rest_timer_ = 0;
        self->release_page();
        return G_SOURCE_REMOVE;
      },
      this);
}

void MainWindow::release_page() {
  if (view_ == nullptr || gtk_widget_get_visible(GTK_WIDGET(window_))) return;
  // Told first, so that nothing more is sent to a view on its way out.
  if (attach_) attach_(nullptr);
  // The window holds the view's only reference: destroying it ends the page and its process.
  gtk_widget_destroy(GTK_WIDGET(view_));
  view_ = nullptr;
  // With its context goes the network process the page's context kept running.
  g_object_unref(context_);
  context_ = nullptr;
  log::write(log::Level::info, target, "The page is let go while the window is closed.");
  // Once the page's processes had time to end, what the window alone needed goes back too.
  if (rest_pages_timer_ == 0) {
    rest_pages_timer_ = g_timeout_add_seconds(
        kRestPagesSeconds,
        [](gpointer data) -> gboolean {
          auto* self = static_cast<MainWindow*>(data);
          self->rest_pages_timer_ = 0;
          if (self->view_ != nullptr) return G_SOURCE_REMOVE;
          release_resting_pages();
          log::write(log::Level::info, target, "The memory the closed window used is given back.");
          return G_SOURCE_REMOVE;
        },
        this);
  }
}

void MainWindow::restore_page() {
  if (view_ != nullptr || content_ == nullptr) return;
  // The page opens on the screen asked for (its own address), else on the start page.
  std::string uri = start_page;
  if (!pending_open_.empty()) {
    std::unique_ptr<char, decltype(&g_free)> escaped(
        g_uri_escape_string(pending_open_.c_str(), "/", FALSE), g_free);
    uri = std::string("tessary://localhost") + escaped.get();
  }
  pending_open_.clear();
  log::write(log::Level::info, target, "The page is made again.");
  make_view(uri);
}

void MainWindow::hide() {
  if (gtk_widget_get_visible(GTK_WIDGET(window_))) {
    int x = 0;
    int y = 0;
    gtk_window_get_position(window_, &x, &y);
    hidden_at_ = std::pair{x, y};
  }
  gtk_widget_hide(GTK_WIDGET(window_));
  watch_rest();
}

bool MainWindow::show_and_focus(const char* open) {
  const bool remade = view_ == nullptr && content_ != nullptr;
  if (remade && open != nullptr) pending_open_ = open;
  if (!gtk_widget_get_visible(GTK_WIDGET(window_)) && hidden_at_) {
    // A window manager may place a re-mapped window anew; the user expects it where it was.
    gtk_window_move(window_, hidden_at_->first, hidden_at_->second);
  }
  gtk_widget_show(GTK_WIDGET(window_));
  gtk_window_deiconify(window_);
  // The tray's click carries no input timestamp; the X server's current time lets the window
  // manager's focus-stealing prevention accept the request.
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window_));
  if (surface != nullptr && GDK_IS_X11_WINDOW(surface)) {
    gtk_window_present_with_time(window_, gdk_x11_get_server_time(surface));
  } else {
    gtk_window_present(window_);
  }
  restore_page();
  return remade;
}

}  // namespace tessary::host
