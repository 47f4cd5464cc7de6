#pragma once
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <unordered_set>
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
// are not followed. Events are gathered until `quiet` passes without a new one (for at most
// kLongestBatch quiet periods; one once the batch holds kFlood events, so a flood is handed over
// while it lasts, not once it ends; and at most kMaxBatch events), then handed over in order,
// repeated identical events once.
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

  // A batch is handed over once it holds this many events, whatever the clock says: memory
  // stays bounded under a flood.
  static constexpr std::size_t kMaxBatch = 20000;
  static constexpr std::size_t kFlood = 1000;
  static constexpr int kLongestBatch = 10;

  const std::string& root() const noexcept { return root_; }
  // Watches the root again with everything below it (after it was removed and made again).
  void refresh();

 private:
  void run();
  void addTree(const std::string& folder);
  void addOne(const std::string& folder);
  // Reads what the kernel has queued, until it is empty or the pending batch is due.
  void readEvents();
  // Moves whose other half was not seen: moved out of the watched tree.
  void settleMovedOut();
  void record(std::string type, std::vector<std::string> paths);
  bool due(std::chrono::steady_clock::time_point now) const;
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
  std::unordered_set<std::string> pendingKeys_;  // type and paths of each pending event
  // A move whose other half has not been seen yet: its cookie and source path.
  std::vector<std::pair<std::uint32_t, std::string>> movedFrom_;
  std::chrono::steady_clock::time_point firstPending_, lastPending_;

  std::mutex mutex_;
  bool refresh_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace tessary::fs
