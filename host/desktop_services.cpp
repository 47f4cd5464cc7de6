// The desktop services of DesktopShell: clipboard, opening links and folders, the yes/no
// dialog and the global reset shortcut. Main thread only, like everything GTK.
#include <gdk/gdk.h>
#include <gtk/gtk.h>
#include <keybinder.h>

#include <memory>

#include "core/platform/log.hpp"
#include "host/desktop_shell.hpp"

#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

namespace tessary::host {

namespace {

constexpr const char* kResetKeys = "<Shift><Control>P";
namespace log = platform::log;

}  // namespace

bool DesktopShell::copy_text(const std::string& text) {
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  if (clipboard == nullptr) return false;
  gtk_clipboard_set_text(clipboard, text.c_str(), static_cast<gint>(text.size()));
  return true;
}

void DesktopShell::open_uri(const std::string& uri, OpenDone done) {
  // Asynchronous: a slow handler never holds the main loop. The launch context lets the
  // handler's window take the focus the user's click gave us.
  GdkDisplay* display = gdk_display_get_default();
  GAppLaunchContext* launch =
      display != nullptr ? G_APP_LAUNCH_CONTEXT(gdk_display_get_app_launch_context(display)) : nullptr;
  g_app_info_launch_default_for_uri_async(
      uri.c_str(), launch, nullptr,
      [](GObject*, GAsyncResult* result, gpointer data) {
        std::unique_ptr<OpenDone> finish(static_cast<OpenDone*>(data));
        GError* error = nullptr;
        if (g_app_info_launch_default_for_uri_finish(result, &error)) {
          (*finish)(std::nullopt);
          return;
        }
        const std::string why = error != nullptr && error->message != nullptr ? error->message : "unknown error";
        g_clear_error(&error);
        (*finish)(why);
      },
      new OpenDone(std::move(done)));
  if (launch != nullptr) g_object_unref(launch);
}

void DesktopShell::ask_yes_no(const std::string& title, const std::string& message,
                              std::function<void(std::optional<bool>)> answer) {
  GtkWidget* dialog = gtk_message_dialog_new(window_, GTK_DIALOG_MODAL, GTK_MESSAGE_WARNING, GTK_BUTTONS_YES_NO,
                                             "%s", title.c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), "Tessary Drive");
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  // Not gtk_dialog_run: the answer comes back through the main loop like any other event.
  auto* held = new std::function<void(std::optional<bool>)>(std::move(answer));
  g_signal_connect_data(
      dialog, "response",
      G_CALLBACK(+[](GtkDialog* self, gint response, gpointer data) {
        auto* callback = static_cast<std::function<void(std::optional<bool>)>*>(data);
        gtk_widget_destroy(GTK_WIDGET(self));
        (*callback)(response == GTK_RESPONSE_YES);
      }),
      held, [](gpointer data, GClosure*) { delete static_cast<std::function<void(std::optional<bool>)>*>(data); },
      G_CONNECT_DEFAULT);
  gtk_widget_show(dialog);
  gtk_window_present(GTK_WINDOW(dialog));
}

bool DesktopShell::set_reset_shortcut(bool enabled) {
#ifdef GDK_WINDOWING_X11
  const bool x11 = GDK_IS_X11_DISPLAY(gdk_display_get_default());
#else
  const bool x11 = false;
#endif
  if (!x11) {
    // Global keys are an X11 facility; Wayland compositors do not let a client grab them.
    if (enabled) log::write(log::Level::info, "app::desktop", "The reset shortcut cannot be registered on this display");
    return false;
  }
  static bool initialised = false;
  if (!initialised) {
    keybinder_init();
    initialised = true;
  }
  if (enabled && !shortcut_bound_) {
    shortcut_bound_ = keybinder_bind(
        kResetKeys,
        [](const char*, void* self) {
          static_cast<DesktopShell*>(self)->emit("shortcut://reset-and-quit", nlohmann::json::object());
        },
        this);
    if (!shortcut_bound_) log::write(log::Level::info, "app::desktop", "The reset shortcut is taken by another program");
  } else if (!enabled && shortcut_bound_) {
    keybinder_unbind_all(kResetKeys);
    shortcut_bound_ = false;
  }
  return shortcut_bound_;
}

}  // namespace tessary::host
