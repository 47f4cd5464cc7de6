#pragma once
#include <filesystem>
#include <string_view>

namespace tessary::platform {

// Replaces `file` with `content` the way every store file of the program is written: a
// temporary file beside it (mode 0600), fsync, rename over the file, fsync of the folder. The
// old content stays whole until the rename. 0 on success, else the error number of the step
// that failed (no temporary file is left behind); callers raise their own failure with it.
int write_file_atomically(const std::filesystem::path& file, std::string_view content);

}  // namespace tessary::platform
