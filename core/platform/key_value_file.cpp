#include "core/platform/key_value_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include "core/failure.hpp"
#include "core/platform/log.hpp"
#include "core/platform/os_error.hpp"

namespace tessary::platform {

namespace {

[[noreturn]] void fail(int error, const std::filesystem::path& file) {
  throw FileSystemError(os_error_text(error), {{"resource", file.string()}, {"callee", "save"}});
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t written = ::write(fd, data.data(), data.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

}  // namespace

nlohmann::json KeyValueFile::read_locked() const {
  std::ifstream in(file_);
  if (!in) return nlohmann::json::object();
  std::stringstream text;
  text << in.rdbuf();
  auto parsed = nlohmann::json::parse(text.str(), nullptr, false);
  if (!parsed.is_object()) {
    log::write(log::Level::warn, "app::store", file_.filename().string() + " is not a JSON object; read as empty");
    return nlohmann::json::object();
  }
  return parsed;
}

void KeyValueFile::write_locked(const nlohmann::json& entries) {
  const auto folder = file_.parent_path();
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  std::string temporary = (folder / (file_.filename().string() + ".tmp-XXXXXX")).string();
  const int fd = ::mkstemp(temporary.data());
  if (fd < 0) fail(errno, file_);
  int error = 0;
  if (::fchmod(fd, 0600) != 0 || !write_all(fd, entries.dump()) || ::fsync(fd) != 0) error = errno;
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && ::rename(temporary.c_str(), file_.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlink(temporary.c_str());
    fail(error, file_);
  }
  if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

nlohmann::json KeyValueFile::entries() const {
  std::lock_guard lock(mutex_);
  return read_locked();
}

nlohmann::json KeyValueFile::get(const std::string& key) const {
  std::lock_guard lock(mutex_);
  const auto entries = read_locked();
  const auto found = entries.find(key);
  return found == entries.end() ? nlohmann::json(nullptr) : *found;
}

void KeyValueFile::set(const std::string& key, nlohmann::json value) {
  std::lock_guard lock(mutex_);
  auto entries = read_locked();
  entries[key] = std::move(value);
  write_locked(entries);
}

void KeyValueFile::clear() {
  std::lock_guard lock(mutex_);
  write_locked(nlohmann::json::object());
}

}  // namespace tessary::platform
