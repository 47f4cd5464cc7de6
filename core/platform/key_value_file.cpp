/*
 * Keeps a JSON object in a file and goes back to that file for every operation, holding no copy in
 * memory. The public methods that touch the file take the mutex and then call the _locked helpers,
 * which expect it to be held and do not take it themselves. Reading falls back to an empty object,
 * while a failed write throws.
 */
#include "core/platform/key_value_file.hpp"


#include <fstream>
#include <sstream>

#include "core/failure.hpp"
#include "core/platform/atomic_file.hpp"
#include "core/platform/log.hpp"
#include "core/fs/os_error.hpp"

namespace tessary::platform {

namespace {

[[noreturn]] void fail(int error, const std::filesystem::path& file) {
  throw FileSystemError(fs::os_error_text(error), {{"resource", file.string()}, {"callee", "save"}});
}

}  // namespace

nlohmann::json KeyValueFile::read_locked() const {
  std::ifstream in(file_);
  if (!in) return nlohmann::json::object();
  std::stringstream text;
  text << in.rdbuf();
  // With exceptions off, malformed text parses to a discarded value, for which is_object() is
  // false, so broken text and a valid array such as [1] take the same branch.
  auto parsed = nlohmann::json::parse(text.str(), nullptr, false);
  if (!parsed.is_object()) {
    log::write(log::Level::warn, "app::store", file_.filename().string() + " is not a JSON object; read as empty");
    return nlohmann::json::object();
  }
  return parsed;
}

void KeyValueFile::write_locked(const nlohmann::json& entries) {
  if (const int error = write_file_atomically(file_, entries.dump()); error != 0) fail(error, file_);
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
  // Reading and writing back under one lock keeps concurrent set() calls on this object from
  // losing each other's keys.
  auto entries = read_locked();
  entries[key] = std::move(value);
  write_locked(entries);
}

void KeyValueFile::clear() {
  std::lock_guard lock(mutex_);
  write_locked(nlohmann::json::object());
}

}  // namespace tessary::platform
