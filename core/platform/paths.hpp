#pragma once
#include <filesystem>

namespace tessary::platform::paths {

// Every function reads the environment (HOME, XDG_*) at each call, so a changed environment
// (tests, a re-login) is seen at once.

// The XDG documents folder from $XDG_CONFIG_HOME/user-dirs.dirs (the file
// g_get_user_special_dir reads, parsed here because GLib caches it for the process), else
// ~/Documents.
std::filesystem::path documents_folder();

// documents_folder() / "Tessary Drive": one folder per box below it.
std::filesystem::path drive_folder();

// $XDG_CONFIG_HOME (else ~/.config) / "com.tessary.drive": the store files.
std::filesystem::path app_folder();

// $XDG_CONFIG_HOME (else ~/.config) / "autostart" / "tessary-drive.desktop": the session's
// autostart entry of the program.
std::filesystem::path autostart_file();

// $XDG_STATE_HOME (else ~/.local/state) / "com.tessary.drive".
std::filesystem::path log_folder();

// log_folder() / "Tessary Drive.log".
std::filesystem::path log_file();

// $HOME, else the password database's home folder.
std::filesystem::path home_folder();

}  // namespace tessary::platform::paths
