/*
 * Queues a function on GLib's default main context; the source owns the function and deletes it
 * when it is removed.
 */
#include "host/headless/headless_shell.hpp"

#include <glib.h>

#include <exception>
#include <string>

#include "host/headless/log.hpp"

namespace tessary::host::headless {

void HeadlessShell::run_on_main(std::function<void()> fn) {
  using Work = std::function<void()>;
  GSource* source = g_idle_source_new();
  // Idle sources start at a lower priority, where a steady flow of ordinary events could keep this
  // work waiting.
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        // An exception must not unwind through GLib's C frames, so it ends here as a log line.
        try {
          (*static_cast<Work*>(data))();
        } catch (const std::exception& e) {
          log_line(Level::error, std::string("Work on the main thread failed: ") + e.what());
        } catch (...) {
          log_line(Level::error, "Work on the main thread failed");
        }
        return G_SOURCE_REMOVE;
      },
      new Work(std::move(fn)), [](gpointer data) { delete static_cast<Work*>(data); });
  g_source_attach(source, nullptr);
  g_source_unref(source);
}

}  // namespace tessary::host::headless
