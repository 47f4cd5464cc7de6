/*
 * Turns starting with the session on or off by writing or deleting one desktop entry file.
 * Switching on builds the text around the escaped executable path and passes it to the atomic
 * writer. The state is read back from the file itself, so an entry disabled by a line inside it
 * counts as off.
 */
#include "core/platform/autostart.hpp"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>

#include "core/failure.hpp"
#include "core/platform/atomic_file.hpp"
#include "tessary/build_config.hpp"

namespace tessary::platform::autostart {

namespace {

namespace fs = std::filesystem;

std::string os_error(int error) { return std::string(std::strerror(error)) + " (os error " + std::to_string(error) + ")"; }

// An Exec argument: quoted when it holds anything but plain characters, the four characters
// reserved inside quotes escaped, "%" doubled; then, as for any value of the file, every
// backslash escaped once more.
std::string exec_argument(const std::string& text) {
  // Empty text is not plain, so it becomes a quoted empty argument rather than vanishing. Example:
  // /opt/a$b is quoted and escaped to "/opt/a\$b", and the second pass doubles the backslash,
  // giving "/opt/a\\$b".
  bool plain = !text.empty();
  for (const char c : text) {
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '/' || c == '-' || c == '_' || c == '.' || c == '+')) {
      plain = false;
    }
  }
  std::string argument = plain ? "" : "\"";
  for (const char c : text) {
    if (!plain && (c == '"' || c == '`' || c == '$' || c == '\\')) argument += '\\';
    if (c == '%') argument += '%';
    argument += c;
  }
  if (!plain) argument += '"';
  std::string value;
  for (const char c : argument) {
    if (c == '\\') value += '\\';
    value += c;
  }
  return value;
}

}  // namespace

std::string entry_text(const fs::path& executable) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=" + std::string(build_config::product_name) + "\n"
         "Comment=Keep your Tessary boxes in step with folders on this computer\n"
         "Exec=" + exec_argument(executable.string()) + " --hidden\n"
         "Icon=tessary-drive\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

bool enabled(const fs::path& file) {
  std::ifstream in(file);
  if (!in) return false;
  for (std::string line; std::getline(in, line);) {
    // Only these exact lines switch an entry off; a file with neither counts as on.
    if (line == "Hidden=true" || line == "X-GNOME-Autostart-enabled=false") return false;
  }
  return true;
}

void set_enabled(const fs::path& file, bool on, const fs::path& executable) {
  std::error_code error;
  if (!on) {
    // Removing a missing file sets no error, so switching off twice succeeds.
    fs::remove(file, error);
    if (error) throw FileSystemError(error.message() + " (os error " + std::to_string(error.value()) + ")",
                                     {{"resource", file.string()}, {"callee", "remove"}});
    return;
  }
  // The atomic writer also creates the folder but discards the error; doing it here first reports
  // a failure with the folder as the resource.
  fs::create_directories(file.parent_path(), error);
  if (error) throw FileSystemError(error.message() + " (os error " + std::to_string(error.value()) + ")",
                                   {{"resource", file.parent_path().string()}, {"callee", "create_dir"}});
  if (const int failed = write_file_atomically(file, entry_text(executable)); failed != 0) {
    throw FileSystemError(os_error(failed), {{"resource", file.string()}, {"callee", "write"}});
  }
}

fs::path running_executable() {
  std::error_code error;
  fs::path path = fs::read_symlink("/proc/self/exe", error);
  // When the link cannot be read, the bare program name is returned, which an Exec line looks up
  // through PATH.
  return error ? fs::path("tessary-drive") : path;
}

}  // namespace tessary::platform::autostart
