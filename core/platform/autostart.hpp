#pragma once
#include <filesystem>
#include <string>

namespace tessary::platform::autostart {

// The XDG autostart entry that starts the program with the session, its window hidden.
// `executable` is the program's absolute path; it is quoted as the Desktop Entry rules ask.
std::string entry_text(const std::filesystem::path& executable);

// Whether `file` holds an entry the session starts: present, and neither Hidden=true nor
// X-GNOME-Autostart-enabled=false.
bool enabled(const std::filesystem::path& file);

// Writes the entry (atomically) or removes it; a missing entry is already off. Throws
// FileSystemError with the system's text when the file cannot be written or removed; nothing
// else changes then.
void set_enabled(const std::filesystem::path& file, bool enabled, const std::filesystem::path& executable);

// The running program's own path (/proc/self/exe).
std::filesystem::path running_executable();

}  // namespace tessary::platform::autostart
