#include "host/desktop_app.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>

#include <csignal>
#include <exception>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>

#include "core/commands/program_commands.hpp"
#include "core/commands/dispatcher.hpp"
#include "core/platform/log.hpp"
#include "core/platform/runtime.hpp"
#include "host/desktop_bridge.hpp"
#include "host/desktop_notifications.hpp"
#include "host/desktop_shell.hpp"
#include "host/main_window.hpp"
#include "host/menu.hpp"
#include "host/process_exit.hpp"
#include "host/single_instance.hpp"
#include "host/system_tray.hpp"
#include "host/tray_host.hpp"
#include "tessary/build_config.hpp"

namespace tessary::host {
namespace {

namespace log = platform::log;

void open_website() {
  // A fixed address on the platform's own web host: https and exactly that host.
  const std::string address = "https://" + std::string(build_config::web_host);
  g_app_info_launch_default_for_uri_async(
      address.c_str(), nullptr, nullptr,
      [](GObject*, GAsyncResult* result, gpointer) {
        GError* error = nullptr;
        if (!g_app_info_launch_default_for_uri_finish(result, &error)) {
          log::write(log::Level::warn, "app::system_tray",
                     std::string("Cannot open the web site: ") + error->message);
          g_clear_error(&error);
        }
      },
      nullptr);
}

// The normal termination (Ctrl+Q, logout, shutdown, Ctrl+C): the main loop stops and the
// process ends with status 0, running nothing of its own on the way.
void stop_main_loop() { gtk_main_quit(); }

[[noreturn]] void fail(const std::exception& error) {
  std::cerr << "error while running the application: " << error.what() << std::endl;
  exit_now(1);
}

}  // namespace

void run_desktop(bool hidden) {
  g_set_prgname("tessary-drive");
  g_set_application_name(std::string(build_config::product_name).c_str());

  // Everything below lives as long as the process, which ends with exit_now: nothing is
  // destroyed, so threads that still run never meet a dead object.
  auto* shell = new DesktopShell();
  log::set_window_sink([shell](const nlohmann::json& payload) { shell->emit("log://log", payload); });

  try {
    // GTK reads no command-line arguments: the desktop start ignores them.
    if (!gtk_init_check(nullptr, nullptr)) {
      throw std::runtime_error("cannot open the display (is DISPLAY or WAYLAND_DISPLAY set?)");
    }
    auto* runtime = new platform::Runtime(4);
    commands::use_autostart_default();
    std::shared_ptr<const commands::CommandTable> table = commands::program_command_table(*shell, *runtime);
    auto* dispatcher = new commands::Dispatcher(*shell, *runtime, table);

    auto* window = new MainWindow();
    auto* tray = new SystemTray({
        .open = [window] { window->show_and_focus(); },
        .website = open_website,
        .quit = [] { exit_now(0); },
        .pause = [](bool pause) { commands::set_sync_paused(pause); },
    });
    shell->attach_tray(tray);
    single_instance::accept_show_requests([window] { window->show_and_focus(); });
    // Where no tray shows the icon, closing minimises instead of hiding (followed live).
    new TrayHost([window](bool present) { window->set_tray_shown(present); });
    // A click on the notification of new sync errors opens the window on that screen.
    shell->attach_notifications(new DesktopNotifications([window, shell] {
      // A page made again opens on that screen by itself; one that stayed is asked to go there.
      if (!window->show_and_focus("/sync-errors")) shell->emit("app://navigate", {{"path", "/sync-errors"}});
    }));
    window->let_page_rest_when(commands::page_may_rest);
    shell->attach_window(window->window());
    auto start_page = [window, dispatcher, shell] {
      try {
        window->load_page(install_desktop_bridge(*dispatcher, *shell),
                          [shell](WebKitWebView* view) { shell->attach_page(view); });
      } catch (const std::exception& error) {
        fail(error);
      }
    };
    if (hidden) {
      window->start_hidden();
      shell->run_on_main(start_page);
    } else {
      window->show(start_page);
    }
    install_menu(window->window(), stop_main_loop);

    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
      g_unix_signal_add(signal, +[](gpointer) -> gboolean {
        stop_main_loop();
        return G_SOURCE_REMOVE;
      }, nullptr);
    }
  } catch (const std::exception& error) {
    fail(error);
  }

  // The connection task connects in the background; its messages need the page only as events.
  commands::start_push_connection();
  gtk_main();
  exit_now(0);
}

}  // namespace tessary::host
