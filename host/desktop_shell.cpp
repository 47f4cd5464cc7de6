#include "host/desktop_shell.hpp"

#include <glib.h>

#include <memory>

#include "host/desktop_notifications.hpp"
#include "host/script_call.hpp"
#include "host/system_tray.hpp"

namespace tessary::host {

void DesktopShell::run_on_main(std::function<void()> fn) {
  // g_main_context_invoke would run fn at once when called on the main thread; an idle source
  // keeps the promise of running after what is already queued. Same-priority sources run in
  // the order they were added.
  auto* task = new std::function<void()>(std::move(fn));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      task, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

void DesktopShell::evaluate_on_main(std::string script) {
  run_on_main([this, script = std::move(script)] {
    if (view_ == nullptr) return;
    // No callback: a page that is reloading simply misses the call, like a missed event.
    webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
  });
}

void DesktopShell::emit(std::string_view event, const nlohmann::json& payload) {
  evaluate_on_main(script_call("__TESSARY__.emit", {std::string(event), payload}));
}

void DesktopShell::resolve(const nlohmann::json& id, bool ok, const nlohmann::ordered_json& value) {
  // Not through script_call, whose plain JSON arguments would sort the value's members.
  evaluate_on_main("__TESSARY__.resolve(" + script_literal(id) + "," + (ok ? "true" : "false") + "," +
                   script_literal(value) + ")");
}

void DesktopShell::set_tray_label(std::string_view item_id, std::string_view label) {
  if (tray_ != nullptr) tray_->set_label(item_id, label);
}

void DesktopShell::show_sync_errors_notification(const std::string& title, const std::string& body) {
  if (notifications_ != nullptr) notifications_->show(title, body);
}

}  // namespace tessary::host

namespace tessary::host {

void DesktopShell::set_tray_status(const commands::TrayStatus& status) {
  if (tray_ != nullptr) tray_->set_status(status);
}

}  // namespace tessary::host
