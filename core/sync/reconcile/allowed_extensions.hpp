#pragma once
#include <cstddef>
#include <string_view>

namespace tessary::sync {

// Whether the platform accepts a file with this extension (without the dot), compared in lower
// case. A file without extension ("") is refused; folders are not subject to it.
bool isAllowedExtension(std::string_view ext);

// How many extensions the platform accepts.
std::size_t allowedExtensionCount() noexcept;

}  // namespace tessary::sync
