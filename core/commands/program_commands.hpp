#pragma once
#include <memory>

#include "core/commands/command_table.hpp"
#include "core/commands/shell.hpp"
#include "core/platform/runtime.hpp"

namespace tessary::commands {

// The whole command table of the program: the base commands, the credential store, sign-in and
// account commands, the uploads and the sync engine's commands. The services behind them
// (credential store, sign-in state, the engine) are made on the first call and live as long as
// the process; both the desktop and the headless start use this, so the page sees the same
// commands in either mode. `shell` and `runtime` must live as long as the process too (they
// carry "auth://state" and "sync://state", and the engine's timers and background passes).
std::shared_ptr<const CommandTable> program_command_table(Shell& shell, platform::Runtime& runtime);

// The desktop start: after the first successful sign-in the program starts with the session,
// unless the user chose otherwise (headless mode leaves the session alone). Before the table.
void use_autostart_default();

// The tray's pause item: pauses or resumes all synchronisation in the background (a failure is
// logged). Nothing before the table was made.
void set_sync_paused(bool paused);

// Starts the push connection task (on a thread of its own) once the table was made; once, at
// start-up.
void start_push_connection();

// Before the runtime goes (headless exit): no watcher event, timer or push message reaches
// the engine any more.
void stop_live_sync();

// Whether the page has nothing left to do while the window is closed: no one is signed in, or
// the page has started the engine's live sync (which then runs without it). A page let go
// before that would leave a signed-in user's boxes unsynchronised until the window opens.
bool page_may_rest();

// Writes what the engine has not yet written to its store file and unmounts the on-demand
// boxes' folders (at exit).
void flush_program_state();

}  // namespace tessary::commands
