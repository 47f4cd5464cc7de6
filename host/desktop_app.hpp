#pragma once

namespace tessary::host {

// The desktop program: window, web view, bridge, tray and menu on the GTK main loop, commands
// on the worker pool. Never returns: the process ends with status 0 through the tray, Ctrl+Q or
// a signal, or with status 1 after printing why start-up failed. `hidden`: the window stays
// hidden (the page still loads and synchronisation runs); the tray's open item shows it.
[[noreturn]] void run_desktop(bool hidden = false);

}  // namespace tessary::host
