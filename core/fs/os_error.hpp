#pragma once
#include <string>
#include <system_error>

#include "core/failure.hpp"

namespace tessary::fs {

// The operating system's text for an error number in the form the page reads
// ("No such file or directory (os error 2)").
inline std::string os_error_text(int number) {
  return std::error_code(number, std::generic_category()).message() + " (os error " +
         std::to_string(number) + ")";
}

// A failed system call on a path. Its message is the system's text and number
// ("No such file or directory (os error 2)", os_error_text); data carries the callee,
// the path and the number so callers can tell ENOENT from the rest without parsing text.
class OsError : public FileSystemError {
 public:
  OsError(int error_number, const std::string& callee, const std::string& path);
  int error_number() const noexcept { return error_number_; }

 private:
  int error_number_;
};

}  // namespace tessary::fs
