#pragma once

namespace tessary::host {

// The desktop program: window, web view, bridge, tray and menu on the GTK main loop, commands
// on the worker pool. Returns the process's exit status only when start-up fails (after
// printing why); otherwise the process ends through the tray, Ctrl+Q or a signal.
int run_desktop();

}  // namespace tessary::host
