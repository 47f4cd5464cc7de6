/*
 * Builds the failure for a system call, keeping its number both in the JSON data and as a typed
 * member.
 */
#include "core/fs/os_error.hpp"

namespace tessary::fs {

OsError::OsError(int error_number, const std::string& callee, const std::string& path)
    : FileSystemError(os_error_text(error_number),
                      {{"callee", callee}, {"path", path}, {"osError", error_number}}),
      error_number_(error_number) {}

}  // namespace tessary::fs
