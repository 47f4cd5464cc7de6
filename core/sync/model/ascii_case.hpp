#pragma once
#include <string>
#include <string_view>

namespace tessary::sync {

// Extensions are compared without their case, in ASCII only: the platform's list is ASCII, and
// other letters are left as they are rather than folded by the locale.
inline std::string asciiLower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lower;
}

}  // namespace tessary::sync
