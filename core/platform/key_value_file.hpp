#pragma once
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

namespace tessary::platform {

// A small JSON key-value file of the application folder (".ui", ".info"): one object whose
// members are the keys. Every change is written at once and atomically (temporary file
// beside it, fsync, rename; mode 0600), so a crash leaves the old or the new content, never
// a mix. Thread-safe; the file is read at each call (it is small and written rarely).
class KeyValueFile {
 public:
  explicit KeyValueFile(std::filesystem::path file) : file_(std::move(file)) {}

  // Every entry; a missing file reads as empty. A file that is not a JSON object also reads
  // as empty (and is replaced at the next change); the log says so.
  nlohmann::json entries() const;
  // The key's value, or null when absent.
  nlohmann::json get(const std::string& key) const;
  // Throws FileSystemError with the system's text when the file cannot be written.
  void set(const std::string& key, nlohmann::json value);
  void clear();

  const std::filesystem::path& file() const { return file_; }

 private:
  nlohmann::json read_locked() const;
  void write_locked(const nlohmann::json& entries);

  std::filesystem::path file_;
  mutable std::mutex mutex_;
};

}  // namespace tessary::platform
