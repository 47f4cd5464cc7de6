/*
 * Keeps contents as files named by their id. Bytes pass through an Upload, which writes a
 * temporary file while hashing it; commit closes that file, renames it into the content directory
 * and returns its size and digest. Ready-made and generated contents take the same path, so an
 * exception at any point before the rename leaves cleanup to the Upload destructor.
 */
#include "content_store.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace tessary::sim {

namespace fs = std::filesystem;

ContentStore::Upload::Upload(fs::path temp) : temp_(std::move(temp)) {
  // O_EXCL makes the open fail if the name is already taken, so two uploads cannot share one file.
  fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd_ < 0) {
    throw std::runtime_error("cannot create " + temp_.string() + ": " + std::strerror(errno));
  }
}

ContentStore::Upload::~Upload() {
  if (fd_ >= 0) ::close(fd_);
  if (!committed_) {
    std::error_code ignored;
    // The error_code overload keeps the destructor from throwing when the file cannot be removed.
    fs::remove(temp_, ignored);
  }
}

bool ContentStore::Upload::write(const char* data, std::size_t size) {
  // A failure is final: the hash already covers bytes that may not have reached the disk, so later
  // writes are refused and commit throws.
  if (failed_) return false;
  hash_.update(data, size);
  std::size_t done = 0;
  while (done < size) {
    // A write may be partial: if 4 of 10 bytes go out, the next round sends 6 from offset 4. An
    // interrupted call is repeated.
    const ssize_t n = ::write(fd_, data + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      failed_ = true;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  size_ += static_cast<std::int64_t>(size);
  return true;
}

ContentStore::ContentStore(fs::path data_dir)
    : content_dir_(data_dir / "content"), temp_dir_(data_dir / "tmp") {
  fs::create_directories(content_dir_);
  fs::create_directories(temp_dir_);
}

std::unique_ptr<ContentStore::Upload> ContentStore::begin_upload() const {
  return std::make_unique<Upload>(temp_dir_ / ("upload-" + random_hex(12)));
}

StoredContent ContentStore::commit(Upload& upload, Id id) const {
  if (upload.failed_) throw std::runtime_error("upload could not be written");
  // No fsync: a stand-in for tests needs contents to survive a restart, not a power cut.
  if (::close(upload.fd_) != 0) {
    // The descriptor is given up even when close fails; otherwise the destructor would close a
    // number that may by then belong to another file.
    upload.fd_ = -1;
    throw std::runtime_error("upload could not be written");
  }
  upload.fd_ = -1;
  fs::rename(upload.temp_, path_of(id));
  // Set after the rename, so if that throws, the destructor still removes the temporary file.
  upload.committed_ = true;
  return {upload.size_, upload.hash_.hex_digest()};
}

StoredContent ContentStore::store(Id id, std::string_view bytes) const {
  auto upload = begin_upload();
  if (!upload->write(bytes.data(), bytes.size())) throw std::runtime_error("content write failed");
  return commit(*upload, id);
}

StoredContent ContentStore::store_generated(Id id, std::int64_t size, std::uint64_t seed) const {
  auto upload = begin_upload();
  std::uint64_t x = seed * 0x9E3779B97F4A7C15ULL + 0x2545F4914F6CDD1DULL;
  std::vector<char> chunk(64 * 1024);
  std::int64_t left = size;
  while (left > 0) {
    // A size of 100000 is written as 65536 and then 34464 bytes. x carries over between chunks, so
    // the chunk size does not affect the content.
    const std::size_t n = static_cast<std::size_t>(
        std::min<std::int64_t>(left, static_cast<std::int64_t>(chunk.size())));
    for (std::size_t i = 0; i < n; ++i) {
      // splitmix64: cheap, stable across platforms and releases
      x += 0x9E3779B97F4A7C15ULL;
      std::uint64_t z = x;
      z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
      z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
      chunk[i] = static_cast<char>((z ^ (z >> 31)) & 0xff);
    }
    if (!upload->write(chunk.data(), n)) throw std::runtime_error("content write failed");
    left -= static_cast<std::int64_t>(n);
  }
  return commit(*upload, id);
}

fs::path ContentStore::path_of(Id id) const { return content_dir_ / std::to_string(id); }

bool ContentStore::exists(Id id) const { return fs::exists(path_of(id)); }

void ContentStore::clear() const {
  for (const auto& dir : {content_dir_, temp_dir_}) {
    std::error_code ignored;
    fs::remove_all(dir, ignored);
    fs::create_directories(dir);
  }
}

}  // namespace tessary::sim
