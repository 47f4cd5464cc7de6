#pragma once
#include <webkit2/webkit2.h>

#include "core/commands/dispatcher.hpp"
#include "host/desktop_shell.hpp"

namespace tessary::host {

// The page's side of the desktop bridge: installs window.__TESSARY__ (bridge/desktop.js)
// before any page script runs, and routes each {id, cmd, args} the page posts to the
// "tessary" message handler through the dispatcher, answering with __TESSARY__.resolve.
// Returns the content manager for the window's web view. Main thread; everything passed in
// lives as long as the process.
WebKitUserContentManager* install_desktop_bridge(commands::Dispatcher& dispatcher, DesktopShell& shell);

}  // namespace tessary::host
