#include "host/menu.hpp"

namespace tessary::host {

void install_menu(GtkWindow* window, std::function<void()> quit) {
  GtkAccelGroup* accelerators = gtk_accel_group_new();
  auto* action = new std::function<void()>(std::move(quit));
  GClosure* closure = g_cclosure_new(
      G_CALLBACK(+[](GtkAccelGroup*, GObject*, guint, GdkModifierType, gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return TRUE;
      }),
      action, [](gpointer data, GClosure*) { delete static_cast<std::function<void()>*>(data); });
  gtk_accel_group_connect(accelerators, GDK_KEY_q, GDK_CONTROL_MASK, GTK_ACCEL_VISIBLE, closure);
  gtk_window_add_accel_group(window, accelerators);
  g_object_unref(accelerators);
}

}  // namespace tessary::host
