#pragma once
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

// One program per user: two programs on the same folders and store file would each run an
// engine, a push connection and a watcher and undo each other's work. The first start holds a
// lock on its application folder for its whole life (the kernel drops it when the process ends,
// a crash included); a later start hands over to it and starts nothing of its own.
namespace tessary::host::single_instance {

enum class Start { desktop, desktop_hidden, headless };

// Takes the lock of the application folder, or hands over to the program that holds it.
// Nothing when this process is the program; otherwise the exit status this start ends with,
// after the one line it wrote on standard error, if any:
// - desktop: the running desktop program shows its window; 0.
// - desktop --hidden (the session's autostart): nothing to do; 0.
// - headless, or desktop while a headless program runs: a line that the program already runs; 1.
// Called before the environment, the log, the engine or any thread exists.
std::optional<int> claim(Start start);

// The running desktop program: answers the show requests of later starts with `show`, on the
// main thread, once the GLib main loop runs. Without a session bus, later starts are told the
// window cannot be shown.
void accept_show_requests(std::function<void()> show);

// The lock file in the application folder (`app_folder`); beside the lock it holds what a later
// start needs to hand over (the mode, the process id, the address of the show request).
std::filesystem::path lock_file(const std::filesystem::path& app_folder);

}  // namespace tessary::host::single_instance
