#pragma once
#include <string>
#include <system_error>

namespace tessary::platform {

// The operating system's text for an error number in the form the page reads
// ("No such file or directory (os error 2)").
inline std::string os_error_text(int number) {
  return std::error_code(number, std::generic_category()).message() + " (os error " +
         std::to_string(number) + ")";
}

}  // namespace tessary::platform
