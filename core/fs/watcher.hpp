#pragma once
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tessary::fs {

// One debounced change below the watched folder. `type` is "Create", "Remove", "Write",
// "Rename", "Chmod" or "Rescan" (the kernel dropped events: anything may have changed);
// `paths` holds one absolute path, or [old path, new path] for "Rename".
struct WatchEvent {
  std::string type;
  std::vector<std::string> paths;
  friend bool operator==(const WatchEvent&, const WatchEvent&) = default;
};

// Recursive inotify watch of one folder on a thread of its own. Folders that appear (created
// or moved in, with everything below them) get their watches as they are seen; symbolic links
// are not followed. Events are gathered until `quiet` passes without a new one (or a batch
// grows ten quiet periods old) and then handed over in order, repeated identical events once.
class Watcher {
 public:
  using Handler = std::function<void(std::vector<WatchEvent> events)>;
  // A watch that could not be added: the limit's name and value when the kernel's watch limit
  // was reached (`limitReached`), else the system's error text.
  struct Problem {
    bool limitReached = false;
    std::string path;
    std::string text;
  };
  using ProblemHandler = std::function<void(const Problem& problem)>;

  // Throws std::system_error when inotify cannot be started.
  Watcher(std::string root, std::chrono::milliseconds quiet, Handler handler, ProblemHandler problems = {});
  ~Watcher();
  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;

  const std::string& root() const noexcept { return root_; }
  // Watches the root again with everything below it (after it was removed and made again).
  void refresh();

 private:
  void run();
  void addTree(const std::string& folder);
  void addOne(const std::string& folder);
  void readEvents();
  void record(std::string type, std::vector<std::string> paths);
  void flush();

  std::string root_;
  std::chrono::milliseconds quiet_;
  Handler handler_;
  ProblemHandler problems_;
  int inotify_ = -1;
  int wake_[2] = {-1, -1};
  bool limitReported_ = false;

  std::map<int, std::string> folders_;  // watch descriptor -> folder
  std::vector<WatchEvent> pending_;
  std::chrono::steady_clock::time_point firstPending_, lastPending_;

  std::mutex mutex_;
  bool refresh_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace tessary::fs
