#pragma once

// Linux stand-in for the macOS "process activity" that keeps App Nap from throttling a process
// whose window is hidden. Linux does not throttle background processes that way; what would
// stop the sync is the session idling or suspending, so this asks the session not to (idle and
// suspend inhibitor, reason "prevent app nap") for the life of the process, through the first
// service that answers: the desktop portal, GNOME's session manager, then logind. Without any
// of them (CI, headless machines) it logs one info line. Never ended on purpose.
namespace tessary::host::keep_awake {

// Returns at once: the D-Bus calls run on a short-lived thread of their own, so neither
// start-up nor a missing session bus can slow the window down.
void request();

}  // namespace tessary::host::keep_awake
