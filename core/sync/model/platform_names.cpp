/*
 * Byte-level checks that refuse a name outright and never alter it.
 */
#include "core/sync/model/platform_names.hpp"

#include "core/sync/model/resource_node.hpp"

namespace tessary::sync {

bool isSafeName(std::string_view name) noexcept {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find(kSeparator) == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

bool isExternalId(std::string_view externalId) noexcept {
  if (externalId.empty()) return false;
  for (const char c : externalId) {
    // Without the cast, where char is signed, UTF-8 bytes from 0x80 up would be negative and
    // refused as control characters.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f || c == kSeparator || c == '+' || c == '#') return false;
  }
  return true;
}

}  // namespace tessary::sync
