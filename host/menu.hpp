#pragma once
#include <gtk/gtk.h>

#include <functional>

namespace tessary::host {

// What the application menu's roles come to on Linux, where there is no global menu bar to
// fill (no menu items of our own), as key bindings on the window:
// - Cut, Copy, Paste and Select All: the web view's own bindings in text fields;
// - Undo (Ctrl+Z) and Redo (Ctrl+Shift+Z, Ctrl+Y): added here, the web view has no binding;
// - Quit (Ctrl+Q): calls `quit`, the normal termination;
// - Minimize, Zoom (maximise, within the window's 1280 x 800 limit) and Hide: the window
//   manager's.
void install_menu(GtkWindow* window, std::function<void()> quit);

}  // namespace tessary::host
