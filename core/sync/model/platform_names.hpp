#pragma once
#include <string_view>

namespace tessary::sync {

// Names that come from the platform become part of a path only after these checks.

// Not empty, no separator, no NUL, not "." or "..".
bool isSafeName(std::string_view name) noexcept;
// A sphere's external identifier as the platform gives it (plain text: "équipe-2.0" is one)
// that can name a box folder and a push topic: not empty, no "/", no control character (NUL
// included), none of the topic wildcards "+" and "#". Request paths percent-encode it.
bool isExternalId(std::string_view externalId) noexcept;

}  // namespace tessary::sync
