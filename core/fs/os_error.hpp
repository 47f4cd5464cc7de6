#pragma once
#include <string>

#include "core/failure.hpp"

namespace tessary::fs {

// A failed system call on a path. Its message is the system's text and number
// ("No such file or directory (os error 2)", platform::os_error_text); data carries the callee,
// the path and the number so callers can tell ENOENT from the rest without parsing text.
class OsError : public FileSystemError {
 public:
  OsError(int error_number, const std::string& callee, const std::string& path);
  int error_number() const noexcept { return error_number_; }

 private:
  int error_number_;
};

}  // namespace tessary::fs
