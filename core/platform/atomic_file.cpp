/*
 * Builds new content in a temporary file beside the target and swaps it in with a rename. The
 * constructor, write and commit share one error field: the first failure is kept, later writes,
 * sync and rename are skipped, and commit returns it. The destructor closes and unlinks whatever
 * was not committed.
 */
#include "core/platform/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <utility>

namespace tessary::platform {

namespace {

// Writes all of `data` to `fd`, retrying short writes.
bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t written = ::write(fd, data.data(), data.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

}  // namespace

AtomicFileWriter::AtomicFileWriter(std::filesystem::path file) : file_(std::move(file)) {
  const auto folder = file_.parent_path();
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  // The same folder keeps the rename within one file system; mkstemp fills in the X's in place, so
  // temporary_ then holds the real name.
  temporary_ = (folder / (file_.filename().string() + ".tmp-XXXXXX")).string();
  fd_ = ::mkstemp(temporary_.data());
  if (fd_ < 0) {
    error_ = errno;
    temporary_.clear();
  } else if (::fchmod(fd_, 0600) != 0) {
    error_ = errno;
  }
}

AtomicFileWriter::~AtomicFileWriter() {
  if (fd_ >= 0) ::close(fd_);
  if (!committed_ && !temporary_.empty()) ::unlink(temporary_.c_str());
}

void AtomicFileWriter::write(std::string_view piece) {
  if (error_ == 0 && !write_all(fd_, piece)) error_ = errno;
}

int AtomicFileWriter::commit() {
  if (error_ == 0 && ::fsync(fd_) != 0) error_ = errno;
  // close can report a late write error, so it is checked before the rename; clearing fd_ stops
  // the destructor closing it twice.
  if (fd_ >= 0) {
    if (::close(fd_) != 0 && error_ == 0) error_ = errno;
    fd_ = -1;
  }
  if (error_ == 0 && ::rename(temporary_.c_str(), file_.c_str()) != 0) error_ = errno;
  if (error_ != 0) return error_;  // the destructor removes the temporary file
  committed_ = true;
  const auto folder = file_.parent_path();
  // The new content is already in place here, so a failed folder sync is not reported.
  if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return 0;
}

int write_file_atomically(const std::filesystem::path& file, std::string_view content) {
  AtomicFileWriter writer(file);
  writer.write(content);
  return writer.commit();
}

}  // namespace tessary::platform
