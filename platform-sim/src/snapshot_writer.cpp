#include "snapshot_writer.hpp"

#include "log.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

namespace tessary::sim {

namespace {
constexpr auto spacing = std::chrono::milliseconds(250);
// A write holds the state while it is serialised: the pause after one is at least four times
// what it took, so that a large state (a box of 100k items written every 250 ms) never leaves
// the requests less than four fifths of the time.
constexpr int pause_per_write_time = 4;
}

void write_file_atomically(const std::filesystem::path& file, const std::string& text) {
  const auto temp = file.string() + ".tmp";
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error("cannot write " + temp + ": " + std::strerror(errno));
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd);
      throw std::runtime_error("cannot write " + temp + ": " + std::strerror(error));
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    throw std::runtime_error("cannot write " + temp + ": " + std::strerror(errno));
  }
  std::filesystem::rename(temp, file);
}

SnapshotWriter::SnapshotWriter(std::filesystem::path file, std::function<std::string()> serialise)
    : file_(std::move(file)), serialise_(std::move(serialise)) {}

SnapshotWriter::~SnapshotWriter() { stop(); }

void SnapshotWriter::start() {
  if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
}

void SnapshotWriter::mark_dirty() {
  std::lock_guard lock(mutex_);
  dirty_ = true;
  wake_.notify_all();
}

void SnapshotWriter::flush() {
  {
    std::lock_guard lock(mutex_);
    dirty_ = false;
  }
  write_now();
}

void SnapshotWriter::stop() {
  bool pending = false;
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    stopping_ = true;
    pending = dirty_;
    wake_.notify_all();
  }
  if (thread_.joinable()) thread_.join();
  if (pending) flush();
}

void SnapshotWriter::write_now() {
  std::lock_guard lock(write_mutex_);
  try {
    write_file_atomically(file_, serialise_());
  } catch (const std::exception& e) {
    log_line(std::string("snapshot not written: ") + e.what());
  }
}

void SnapshotWriter::run() {
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return dirty_ || stopping_; });
      if (stopping_) return;
      dirty_ = false;
    }
    const auto started = std::chrono::steady_clock::now();
    write_now();
    const auto took = std::chrono::steady_clock::now() - started;
    // Changes arriving now are gathered into the next write.
    std::unique_lock lock(mutex_);
    wake_.wait_for(lock, std::max<std::chrono::steady_clock::duration>(spacing, took * pause_per_write_time),
                   [&] { return stopping_; });
    if (stopping_) return;
  }
}

}  // namespace tessary::sim
