#include "core/platform/paths.hpp"

#include <glib.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include "tessary/build_config.hpp"

namespace tessary::platform::paths {

namespace fs = std::filesystem;

namespace {

// XDG variables must hold absolute paths; anything else is ignored, as the base directory
// rules say.
std::optional<fs::path> absolute_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  fs::path path(value);
  if (!path.is_absolute()) return std::nullopt;
  return path;
}

fs::path config_home() {
  if (auto path = absolute_env("XDG_CONFIG_HOME")) return *path;
  return home_folder() / ".config";
}

// One value of user-dirs.dirs: "$HOME/rest" or "/absolute", in double quotes, with the shell
// escapes xdg-user-dirs-update writes.
std::optional<fs::path> parse_user_dir(std::string_view value) {
  if (value.size() < 2 || value.front() != '"') return std::nullopt;
  std::string text;
  bool closed = false;
  for (std::size_t i = 1; i < value.size(); ++i) {
    const char c = value[i];
    if (c == '\\' && i + 1 < value.size()) {
      text += value[++i];
    } else if (c == '"') {
      closed = true;
      break;
    } else {
      text += c;
    }
  }
  if (!closed) return std::nullopt;
  constexpr std::string_view home_prefix = "$HOME";
  if (text.starts_with(home_prefix)) {
    std::string rest = text.substr(home_prefix.size());
    if (!rest.empty() && rest.front() != '/') return std::nullopt;
    while (!rest.empty() && rest.front() == '/') rest.erase(0, 1);
    // A folder equal to the home folder means the folder is switched off.
    if (rest.empty()) return std::nullopt;
    return home_folder() / rest;
  }
  if (text.empty() || text.front() != '/') return std::nullopt;
  fs::path path(text);
  if (path.lexically_normal() == home_folder().lexically_normal()) return std::nullopt;
  return path;
}

std::optional<fs::path> user_documents_dir() {
  std::ifstream file(config_home() / "user-dirs.dirs");
  if (!file) return std::nullopt;
  constexpr std::string_view key = "XDG_DOCUMENTS_DIR";
  std::optional<fs::path> found;
  std::string line;
  while (std::getline(file, line)) {
    std::string_view view(line);
    while (!view.empty() && (view.front() == ' ' || view.front() == '\t')) view.remove_prefix(1);
    if (!view.starts_with(key)) continue;
    view.remove_prefix(key.size());
    while (!view.empty() && (view.front() == ' ' || view.front() == '\t')) view.remove_prefix(1);
    if (view.empty() || view.front() != '=') continue;
    view.remove_prefix(1);
    while (!view.empty() && (view.front() == ' ' || view.front() == '\t')) view.remove_prefix(1);
    // Later lines win, as in GLib's reader.
    if (auto path = parse_user_dir(view)) {
      found = std::move(path);
    }
  }
  return found;
}

}  // namespace

fs::path home_folder() {
  if (auto path = absolute_env("HOME")) return *path;
  return fs::path(g_get_home_dir());
}

fs::path documents_folder() {
  if (auto path = user_documents_dir()) return *path;
  return home_folder() / "Documents";
}

fs::path drive_folder() { return documents_folder() / std::string(build_config::product_name); }

fs::path autostart_file() { return config_home() / "autostart" / "tessary-drive.desktop"; }

fs::path app_folder() { return config_home() / std::string(build_config::identifier); }

fs::path log_folder() {
  fs::path state_home;
  if (auto path = absolute_env("XDG_STATE_HOME")) {
    state_home = *path;
  } else {
    state_home = home_folder() / ".local" / "state";
  }
  return state_home / std::string(build_config::identifier);
}

fs::path log_file() {
  return log_folder() / (std::string(build_config::product_name) + ".log");
}

}  // namespace tessary::platform::paths
