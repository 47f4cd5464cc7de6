#pragma once
#include <optional>
#include <string_view>

namespace tessary::sync {

// Where a box's files are: all on this device, or each fetched when it is opened (the box's
// local side is then a backing folder in the cache, its files placeholders until filled).
enum class BoxStorage { full, onDemand };

constexpr std::string_view boxStorageName(BoxStorage storage) noexcept {
  return storage == BoxStorage::onDemand ? "onDemand" : "full";
}

constexpr std::optional<BoxStorage> boxStorageFromName(std::string_view name) noexcept {
  if (name == "full") return BoxStorage::full;
  if (name == "onDemand") return BoxStorage::onDemand;
  return std::nullopt;
}

}  // namespace tessary::sync
