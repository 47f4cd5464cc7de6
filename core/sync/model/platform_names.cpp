#include "core/sync/model/platform_names.hpp"

#include "core/sync/model/resource_node.hpp"

namespace tessary::sync {

bool isSafeName(std::string_view name) noexcept {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find(kSeparator) == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

bool isExternalId(std::string_view externalId) noexcept {
  if (externalId.empty()) return false;
  for (char c : externalId) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  return true;
}

}  // namespace tessary::sync
