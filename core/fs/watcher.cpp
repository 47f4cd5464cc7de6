/*
 * Watches a folder tree through inotify and hands its changes over in debounced batches. The
 * constructor places the watches and then starts a thread that polls the inotify descriptor and a
 * wake pipe, reads events into a pending batch and calls the handler when the batch is due. From
 * then on the watch table, the batch and the open moves belong to that thread and need no lock;
 * other threads reach it only through two flags under the mutex and a byte in the pipe. The
 * handler runs on the same thread, so no events are read until it returns.
 */
#include "core/fs/watcher.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>

namespace tessary::fs {

namespace {

constexpr std::uint32_t kMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO |
                                IN_ATTRIB | IN_DELETE_SELF | IN_DONT_FOLLOW | IN_EXCL_UNLINK;

std::string join(const std::string& folder, const char* name) {
  if (!name || !*name) return folder;
  return folder.empty() || folder.back() == '/' ? folder + name : folder + "/" + name;
}

std::string watchLimit() {
  std::ifstream in("/proc/sys/fs/inotify/max_user_watches");
  std::string value;
  in >> value;
  return value.empty() ? "unknown" : value;
}

}  // namespace

Watcher::Watcher(std::string root, std::chrono::milliseconds quiet, Handler handler, ProblemHandler problems)
    : root_(std::move(root)), quiet_(quiet), handler_(std::move(handler)), problems_(std::move(problems)) {
  while (root_.size() > 1 && root_.back() == '/') root_.pop_back();
  // Non-blocking, because readEvents reads until the queue has nothing left and must not hang
  // there.
  inotify_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (inotify_ < 0) throw std::system_error(errno, std::generic_category(), "inotify_init1");
  if (::pipe2(wake_, O_NONBLOCK | O_CLOEXEC) != 0) {
    // The destructor does not run when a constructor throws, so the first descriptor is closed
    // here, with errno saved beforehand.
    const int error = errno;
    ::close(inotify_);
    throw std::system_error(error, std::generic_category(), "pipe2");
  }
  // Must come before the thread starts, as both use folders_ without a lock. Problems found here
  // are therefore reported on the constructing thread.
  addTree(root_);
  thread_ = std::thread([this] { run(); });
}

Watcher::~Watcher() {
  {
    std::lock_guard guard(mutex_);
    stopping_ = true;
  }
  const char byte = 0;
  [[maybe_unused]] auto written = ::write(wake_[1], &byte, 1);
  // Joins before the descriptors are closed, since the thread still polls them. The handler must
  // not destroy its own Watcher: a thread cannot join itself.
  if (thread_.joinable()) thread_.join();
  ::close(inotify_);
  ::close(wake_[0]);
  ::close(wake_[1]);
}

void Watcher::refresh() {
  {
    std::lock_guard guard(mutex_);
    refresh_ = true;
  }
  const char byte = 1;
  // A failed write on a full pipe loses nothing: the unread bytes already wake the thread, and the
  // request is in the flag.
  [[maybe_unused]] auto written = ::write(wake_[1], &byte, 1);
}

void Watcher::addOne(const std::string& folder) {
  const int wd = ::inotify_add_watch(inotify_, folder.c_str(), kMask | IN_ONLYDIR);
  if (wd >= 0) {
    // The kernel returns the same descriptor for a folder it already watches, so adding it again
    // only replaces the stored path.
    folders_[wd] = folder;
    return;
  }
  const int error = errno;
  if (error == ENOENT || error == ENOTDIR) return;  // gone meanwhile
  if (!problems_) return;
  if (error == ENOSPC) {
    // The limit is reported once per Watcher, not for each folder that fails; other errors are
    // reported each time.
    if (limitReported_) return;
    limitReported_ = true;
    problems_({true, folder, "fs.inotify.max_user_watches (" + watchLimit() + ")"});
  } else {
    problems_({false, folder, std::strerror(error)});
  }
}

void Watcher::addTree(const std::string& folder) {
  // The watch comes before the listing, so a subfolder made in between shows up in the listing, as
  // an event, or both.
  addOne(folder);
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return;
  while (dirent* entry = ::readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    bool isDir = entry->d_type == DT_DIR;
    const std::string path = join(folder, entry->d_name);
    // Some file systems leave d_type unset; lstat then decides without following a link.
    if (entry->d_type == DT_UNKNOWN) {
      struct stat info {};
      isDir = ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
    }
    if (isDir) addTree(path);
  }
  ::closedir(dir);
}

void Watcher::record(std::string type, std::vector<std::string> paths) {
  // One hash lookup per event: a flood of 100k events must not compare each with all before it.
  std::string key = type;
  for (const auto& path : paths) {
    key.push_back('\0');
    key += path;
  }
  // A duplicate returns before the clocks are touched, so it does not prolong the quiet period.
  if (!pendingKeys_.insert(std::move(key)).second) return;
  const auto now = std::chrono::steady_clock::now();
  if (pending_.empty()) firstPending_ = now;
  lastPending_ = now;
  pending_.push_back(WatchEvent{std::move(type), std::move(paths)});
}

bool Watcher::due(std::chrono::steady_clock::time_point now) const {
  if (pending_.empty()) return false;
  // With a quiet time of 200 ms, a batch is due 200 ms after its last new event, or 2000 ms after
  // its first if events keep coming.
  if (pending_.size() >= kMaxBatch || now >= lastPending_ + quiet_ || now >= firstPending_ + kLongestBatch * quiet_) {
    return true;
  }
  // A flood (the queue never quiet) is handed over every quiet period while it lasts.
  return pending_.size() >= kFlood && now >= firstPending_ + quiet_;
}

void Watcher::readEvents() {
  alignas(inotify_event) char buffer[64 * 1024];
  for (;;) {
    // A kernel queue that never empties must not hold the batch back.
    if (due(std::chrono::steady_clock::now())) return;
    const ssize_t length = ::read(inotify_, buffer, sizeof buffer);
    if (length <= 0) {
      settleMovedOut();
      return;
    }
    for (char* at = buffer; at < buffer + length;) {
      const auto* event = reinterpret_cast<const inotify_event*>(at);
      at += sizeof(inotify_event) + event->len;
      // Tested before the lookup, because an overflow event carries descriptor -1 and would be
      // skipped as unknown.
      if (event->mask & IN_Q_OVERFLOW) {
        record("Rescan", {root_});
        continue;
      }
      auto folder = folders_.find(event->wd);
      if (folder == folders_.end()) continue;
      const std::string path = join(folder->second, event->len ? event->name : nullptr);
      const bool isDir = event->mask & IN_ISDIR;
      if (event->mask & IN_IGNORED) {
        folders_.erase(folder);
        continue;
      }
      if (event->mask & IN_DELETE_SELF) {
        // Only the root is recorded here; a deleted subfolder is reported by its parent's
        // IN_DELETE.
        if (path == root_) record("Remove", {root_});
        continue;
      }
      if (event->mask & IN_CREATE) {
        record("Create", {path});
        if (isDir) addTree(path);
      }
      if (event->mask & IN_DELETE) record("Remove", {path});
      if (event->mask & (IN_MODIFY | IN_CLOSE_WRITE)) record("Write", {path});
      if (event->mask & IN_ATTRIB) record("Chmod", {path});
      if (event->mask & IN_MOVED_FROM) movedFrom_.emplace_back(event->cookie, path);
      if (event->mask & IN_MOVED_TO) {
        auto from = std::find_if(movedFrom_.begin(), movedFrom_.end(),
                                 [&](const auto& pair) { return pair.first == event->cookie; });
        if (from != movedFrom_.end()) {
          record("Rename", {from->second, path});
          movedFrom_.erase(from);
        } else {
          record("Create", {path});  // moved in from outside
        }
        // Moving /r/a to /r/b keeps the descriptor, so walking /r/b again turns the stored "/r/a"
        // into "/r/b", and likewise for each folder below.
        if (isDir) addTree(path);  // its old watches moved with it under stale paths
      }
    }
  }
}

void Watcher::settleMovedOut() {
  // Moved out of the watched tree: its folders' watches would report under paths that are gone.
  std::vector<std::pair<std::uint32_t, std::string>> movedFrom;
  movedFrom.swap(movedFrom_);
  for (auto& [cookie, path] : movedFrom) {
    record("Remove", {path});
    // The trailing slash keeps a sibling out: moving /r/a away must not drop /r/ab.
    const std::string below = path + "/";
    for (auto it = folders_.begin(); it != folders_.end();) {
      if (it->second == path || it->second.compare(0, below.size(), below) == 0) {
        ::inotify_rm_watch(inotify_, it->first);
        it = folders_.erase(it);
      } else {
        ++it;
      }
    }
  }
}

void Watcher::flush() {
  if (pending_.empty()) return;
  std::vector<WatchEvent> events;
  // Emptied before the handler is called, so the next event starts a new batch with its own clocks
  // and keys.
  events.swap(pending_);
  pendingKeys_.clear();
  if (handler_) handler_(std::move(events));
}

void Watcher::run() {
  for (;;) {
    int timeout = -1;
    if (!pending_.empty()) {
      const auto now = std::chrono::steady_clock::now();
      auto due = std::min(lastPending_ + quiet_, firstPending_ + kLongestBatch * quiet_);
      if (pending_.size() >= kFlood) due = std::min(due, firstPending_ + quiet_);
      // The cast cuts fractions off, so 1 ms is added: 4.7 ms left would otherwise wake at 4 and
      // find nothing due. A time already past gives 0, while -1 would wait without end.
      timeout = static_cast<int>(std::max<std::int64_t>(
          0, std::chrono::duration_cast<std::chrono::milliseconds>(due - now).count() + 1));
    }
    pollfd fds[2] = {{inotify_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    const int ready = ::poll(fds, 2, timeout);
    if (ready < 0 && errno != EINTR) break;
    if (fds[1].revents & POLLIN) {
      char drain[64];
      // The pipe is drained before the flags are read; the other way round, a refresh arriving in
      // between would lose its wake-up.
      while (::read(wake_[0], drain, sizeof drain) > 0) {
      }
      bool refresh = false;
      {
        std::lock_guard guard(mutex_);
        // Returns without a flush, so events still pending at destruction are not handed over.
        if (stopping_) return;
        refresh = refresh_;
        refresh_ = false;
      }
      if (refresh) addTree(root_);
    }
    if (fds[0].revents & POLLIN) readEvents();
    if (due(std::chrono::steady_clock::now())) {
      // A move split over two reads is paired in the next one; only one still open when the
      // batch is handed over is taken as moved out.
      if (!movedFrom_.empty() && pending_.size() < kMaxBatch) settleMovedOut();
      flush();
    }
  }
}

}  // namespace tessary::fs
