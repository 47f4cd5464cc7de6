/*
 * Hands out stores from a map keyed by full path, creating each on its first request under the
 * mutex.
 */
#include "core/platform/application_store.hpp"

#include <map>
#include <memory>
#include <mutex>

#include "core/platform/paths.hpp"

namespace tessary::platform {

KeyValueFile& application_store(const std::string& name) {
  static std::mutex mutex;
  // Allocated and never deleted, so the returned references stay valid through static destruction.
  static auto* files = new std::map<std::string, std::unique_ptr<KeyValueFile>>();
  const auto path = paths::app_folder() / name;
  std::lock_guard lock(mutex);
  auto& file = (*files)[path.string()];
  if (!file) file = std::make_unique<KeyValueFile>(path);
  return *file;
}

}  // namespace tessary::platform
