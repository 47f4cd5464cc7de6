#pragma once
#include <filesystem>
#include <string>
#include <string_view>

namespace tessary::platform {

// Replaces `file` with `content` the way every store file of the program is written: a
// temporary file beside it (mode 0600), fsync, rename over the file, fsync of the folder. The
// old content stays whole until the rename. 0 on success, else the error number of the step
// that failed (no temporary file is left behind); callers raise their own failure with it.
int write_file_atomically(const std::filesystem::path& file, std::string_view content);

// The same, for content written piece by piece as it is made (a large file never held whole):
// the temporary file is made at once; commit makes it the file. Destroyed without a commit,
// or after a failed step, it leaves no temporary file and the old file untouched.
class AtomicFileWriter {
 public:
  explicit AtomicFileWriter(std::filesystem::path file);
  ~AtomicFileWriter();
  AtomicFileWriter(const AtomicFileWriter&) = delete;
  AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

  // Appends to the temporary file; after a failure, does nothing (commit reports it).
  void write(std::string_view piece);
  // fsync, rename over the file, fsync of the folder. 0, or the error number of the first
  // step that failed (including a failed write).
  int commit();

 private:
  std::filesystem::path file_;
  std::string temporary_;
  int fd_ = -1;
  int error_ = 0;
  bool committed_ = false;
};

}  // namespace tessary::platform
