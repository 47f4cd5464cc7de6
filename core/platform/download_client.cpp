#include "core/platform/download_client.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>

#include "core/fs/os_error.hpp"

namespace tessary::platform {

namespace {

// Closes the descriptor and removes the file unless the download was kept.
class PartialFile {
 public:
  explicit PartialFile(const std::filesystem::path& path) : path_(path) {
    // No O_TRUNC: the engine hands over a fresh empty file, and truncating one (even to the
    // size it has) makes ext4 write its data back on close, a synchronous flush per download.
    // A file that already holds something is emptied explicitly.
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd_ < 0) fail(errno, "open");
    struct stat info {};
    const char* callee = ::fstat(fd_, &info) != 0                          ? "fstat"
                         : info.st_size != 0 && ::ftruncate(fd_, 0) != 0 ? "ftruncate"
                                                                          : nullptr;
    if (callee) {
      const int error = errno;
      ::close(fd_);
      fail(error, callee);
    }
  }
  ~PartialFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!kept_) {
      std::error_code ignored;
      std::filesystem::remove(path_, ignored);
    }
  }
  PartialFile(const PartialFile&) = delete;
  PartialFile& operator=(const PartialFile&) = delete;

  // Small chunks are gathered first: curl hands over each TLS record apart (a 4 KB file
  // comes in two), and one write per file instead of one per record is a system call less
  // per download.
  bool write(std::string_view chunk) {
    if (pending_.size() + chunk.size() <= kGathered) {
      if (pending_.capacity() == 0) pending_.reserve(kGathered);
      pending_.append(chunk);
      size_ += chunk.size();
      return true;
    }
    if (!flush() || !writeAll(chunk)) return false;
    size_ += chunk.size();
    return true;
  }

  // What was gathered, to the file; false (and error()) when writing failed.
  bool flush() {
    const bool written = writeAll(pending_);
    pending_.clear();
    return written;
  }

  void keep() {
    if (!flush()) fail(error_, "write");
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) fail(errno, "close");  // a late write error (quota, network file system)
    kept_ = true;
  }

  [[noreturn]] void fail(int number, const char* callee) const {
    throw fs::OsError(number, callee, path_.string());
  }

  int error() const { return error_; }
  std::uint64_t size() const { return size_; }

 private:
  static constexpr std::size_t kGathered = 64 * 1024;

  bool writeAll(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t written = ::write(fd_, bytes.data(), bytes.size());
      if (written < 0) {
        if (errno == EINTR) continue;
        error_ = errno;
        return false;
      }
      bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
  }

  std::filesystem::path path_;
  std::string pending_;
  int fd_ = -1;
  int error_ = 0;
  std::uint64_t size_ = 0;
  bool kept_ = false;
};

}  // namespace

DownloadClient DownloadClient::create(std::optional<std::string> accessToken) {
  return DownloadClient(std::move(accessToken));
}

DownloadClient::DownloadClient(std::optional<std::string> accessToken, Http http)
    : http_(std::move(http)) {
  if (accessToken) headers_.emplace_back("Authorization", "Bearer " + *accessToken);
}

std::uint64_t DownloadClient::get(const std::string& url, const std::filesystem::path& destination,
                                  std::function<void()> interruption) const {
  PartialFile file(destination);
  HttpRequest request;
  request.url = url;
  request.headers = headers_;
  request.interruption = std::move(interruption);
  const long status = http_.send(request, [&file](std::string_view chunk, long answer_status) {
    // The body of a refused answer is not content: stop at once.
    return answer_status == 200 && file.write(chunk);
  });
  if (status != 200) throw FetchError("Failed to fetch: " + url, {{"status", status}});
  if (file.error() != 0) file.fail(file.error(), "write");
  if (file.size() == 0) throw EmptyContentError("Data is empty: " + url, {{"status", status}});
  file.keep();
  return file.size();
}

}  // namespace tessary::platform
