/*
 * Binds keys on the window to undo, redo and a quit callback. One accelerator group holds the
 * bindings, and GTK passes the window to the handlers. Undo and redo go through one helper to the
 * web view that is the window's child at that moment.
 */
#include "host/menu.hpp"

#include <webkit2/webkit2.h>

namespace tessary::host {
namespace {

// Sends an editing command to the page in the window (its focused text field), if the page
// is there yet.
void edit(GtkWindow* window, const char* command) {
  // Looked up at each key press, not kept: MainWindow destroys its view while hidden and makes
  // another later.
  GtkWidget* child = gtk_bin_get_child(GTK_BIN(window));
  if (child != nullptr && WEBKIT_IS_WEB_VIEW(child)) {
    webkit_web_view_execute_editing_command(WEBKIT_WEB_VIEW(child), command);
  }
}

gboolean undo(GtkAccelGroup*, GObject* window, guint, GdkModifierType, gpointer) {
  edit(GTK_WINDOW(window), WEBKIT_EDITING_COMMAND_UNDO);
  // TRUE marks the key as handled, even when no view was there.
  return TRUE;
}

gboolean redo(GtkAccelGroup*, GObject* window, guint, GdkModifierType, gpointer) {
  edit(GTK_WINDOW(window), WEBKIT_EDITING_COMMAND_REDO);
  return TRUE;
}

}  // namespace

void install_menu(GtkWindow* window, std::function<void()> quit) {
  GtkAccelGroup* accelerators = gtk_accel_group_new();
  auto connect = [accelerators](guint key, GdkModifierType modifiers, GClosure* closure) {
    gtk_accel_group_connect(accelerators, key, modifiers, GTK_ACCEL_VISIBLE, closure);
  };
  connect(GDK_KEY_z, GDK_CONTROL_MASK, g_cclosure_new(G_CALLBACK(undo), nullptr, nullptr));
  connect(GDK_KEY_z, static_cast<GdkModifierType>(GDK_CONTROL_MASK | GDK_SHIFT_MASK),
          g_cclosure_new(G_CALLBACK(redo), nullptr, nullptr));
  connect(GDK_KEY_y, GDK_CONTROL_MASK, g_cclosure_new(G_CALLBACK(redo), nullptr, nullptr));

  // On the heap because the closure outlives this call; its finalize notifier deletes the copy.
  auto* action = new std::function<void()>(std::move(quit));
  connect(GDK_KEY_q, GDK_CONTROL_MASK,
          g_cclosure_new(G_CALLBACK(+[](GtkAccelGroup*, GObject*, guint, GdkModifierType, gpointer data) -> gboolean {
                           (*static_cast<std::function<void()>*>(data))();
                           return TRUE;
                         }),
                         action, [](gpointer data, GClosure*) { delete static_cast<std::function<void()>*>(data); }));
  gtk_window_add_accel_group(window, accelerators);
  // The window holds its own reference by now, which keeps the group alive.
  g_object_unref(accelerators);
}

}  // namespace tessary::host
