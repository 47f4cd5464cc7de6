#pragma once
#include <gtk/gtk.h>

#include <functional>

namespace tessary::host {

// What the application menu's roles come to on Linux, where there is no global menu bar to
// fill: no menu items of our own; Cut, Copy, Paste, Undo, Redo and Select All are the web
// view's own key bindings in text fields; Minimize, Zoom and Hide belong to the window
// manager; Quit is Ctrl+Q on the window, which calls `quit` (the normal termination).
void install_menu(GtkWindow* window, std::function<void()> quit);

}  // namespace tessary::host
