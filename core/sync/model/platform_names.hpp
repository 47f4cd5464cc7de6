#pragma once
#include <string_view>

namespace tessary::sync {

// Names that come from the platform become part of a path only after these checks.

// Not empty, no separator, no NUL, not "." or "..".
bool isSafeName(std::string_view name) noexcept;
// Letters, digits and underscores only: the form of a sphere's external identifier.
bool isExternalId(std::string_view externalId) noexcept;

}  // namespace tessary::sync
