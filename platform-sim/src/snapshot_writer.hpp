#pragma once
// Writes the snapshot after changes from a thread of its own: a burst of changes costs one
// write, and requests never wait for the disk. Writes are atomic (temporary file + rename).
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace tessary::sim {

class SnapshotWriter {
public:
  SnapshotWriter(std::filesystem::path file, std::function<std::string()> serialise);
  ~SnapshotWriter();
  SnapshotWriter(const SnapshotWriter&) = delete;
  SnapshotWriter& operator=(const SnapshotWriter&) = delete;

  void start();
  void mark_dirty();
  void flush();  // writes now, in the caller's thread
  void stop();   // flushes pending changes

private:
  void run();
  void write_now();

  std::filesystem::path file_;
  std::function<std::string()> serialise_;
  std::mutex mutex_;
  std::mutex write_mutex_;
  std::condition_variable wake_;
  bool dirty_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

void write_file_atomically(const std::filesystem::path& file, const std::string& text);

}  // namespace tessary::sim
