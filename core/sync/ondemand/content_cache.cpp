/*
 * Keeps fetched file contents in one folder, a file per item id and version, and fetches a content
 * when it is asked for and not there. The folder is the lasting record: the constructor rebuilds
 * the index from it, and later calls keep index, byte total and files in step under one mutex.
 * Callers wanting the same content share one running fetch, which works with the mutex released.
 * Going over the limit drops the least recently used contents, passing over pinned ones and the
 * one just fetched.
 */
#include "core/sync/ondemand/content_cache.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "core/fs/os_error.hpp"

namespace tessary::sync {

namespace stdfs = std::filesystem;

namespace {

constexpr const char* kPartSuffix = ".part";

// Accepts what keyOf writes for an id of plain digits, such as 42-00000000000000ff: digits, a
// dash, then exactly 16 lowercase hex digits. Other files in the folder are neither counted nor
// dropped.
bool isKey(const std::string& name) {
  const auto dash = name.find('-');
  if (dash == std::string::npos || dash == 0 || name.size() - dash - 1 != 16) return false;
  const auto digits = [](char c) { return c >= '0' && c <= '9'; };
  const auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); };
  return std::all_of(name.begin(), name.begin() + static_cast<std::ptrdiff_t>(dash), digits) &&
         std::all_of(name.begin() + static_cast<std::ptrdiff_t>(dash) + 1, name.end(), hex);
}

nlohmann::json causeJson(const std::exception_ptr& cause) {
  try {
    std::rethrow_exception(cause);
  } catch (const Failure& failure) {
    // A Failure keeps its own name and data here; the handlers below can only supply a message
    // under a general name.
    return failure.to_json();
  } catch (const std::exception& error) {
    return {{"message", error.what()}, {"name", "Error"}, {"data", nlohmann::json::object()}};
  } catch (...) {
    return {{"message", "unknown failure"}, {"name", "Error"}, {"data", nlohmann::json::object()}};
  }
}

std::string causeMessage(const std::exception_ptr& cause) { return causeJson(cause)["message"].get<std::string>(); }

// The fetched bytes reach the disk before the name says they are complete: a crash must not
// leave a named content of zeros that would be served as the file.
void syncFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw fs::OsError(errno, "open", path);
  const int synced = ::fdatasync(fd);
  // Saved before close, which may overwrite errno.
  const int error = errno;
  ::close(fd);
  if (synced != 0) throw fs::OsError(error, "fdatasync", path);
}

}  // namespace

// The base is built before cause_, so the message and JSON are read from the exception before it
// is moved away.
ContentFetchFailed::ContentFetchFailed(const PlaceholderMark& mark, std::exception_ptr cause)
    : Failure("ContentFetchFailed", causeMessage(cause),
              {{"id", mark.id}, {"version", ContentCache::keyOf(mark)}, {"cause", causeJson(cause)}}),
      cause_(std::move(cause)) {}

ContentCache::Pin& ContentCache::Pin::operator=(Pin&& other) noexcept {
  if (this != &other) {
    // The pin held so far is given back first; emptying the other's cache pointer then leaves one
    // owner, so the count taken once is returned once.
    release();
    cache_ = std::exchange(other.cache_, nullptr);
    key_ = std::move(other.key_);
    path_ = std::move(other.path_);
  }
  return *this;
}

void ContentCache::Pin::release() {
  if (cache_ != nullptr) std::exchange(cache_, nullptr)->unpin(key_);
}

// Pins do not outlive the program: each content found starts with none. The limit is not applied
// here, only when it is set or a fetch completes.
ContentCache::ContentCache(std::string folder, FetchContent fetch, FetchProgress progress)
    : folder_(std::move(folder)), fetch_(std::move(fetch)), progress_(std::move(progress)) {
  stdfs::create_directories(folder_);
  struct Found {
    std::string key;
    std::int64_t size;
    std::int64_t modifiedNs;
  };
  std::vector<Found> found;
  for (const auto& item : stdfs::directory_iterator(folder_)) {
    const std::string name = item.path().filename().string();
    // A part file comes from a fetch that never reached its rename, so its bytes cannot be relied
    // on.
    if (name.ends_with(kPartSuffix)) {
      std::error_code ignored;
      stdfs::remove(item.path(), ignored);
      continue;
    }
    struct stat info {};
    if (!isKey(name) || ::lstat(item.path().c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    found.push_back({name, info.st_size, info.st_mtim.tv_sec * 1000000000LL + info.st_mtim.tv_nsec});
  }
  // Oldest first, so that the use clock hands out rising numbers in the order of the file times
  // and eviction continues in the earlier order.
  std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.modifiedNs < b.modifiedNs; });
  for (const auto& content : found) {
    entries_[content.key] = Entry{content.size, ++useClock_, 0};
    bytes_ += content.size;
  }
}

// Id 42 with version 255 gives 42-00000000000000ff. The zero padding fixes the hash at 16
// characters, which isKey relies on; the 17th byte is the terminator.
std::string ContentCache::keyOf(const PlaceholderMark& mark) {
  char hash[17];
  std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(mark.version));
  return std::to_string(mark.id) + "-" + hash;
}

// The content is not pinned, so it may be dropped once the lock is released; a caller that needs
// the file to stay uses ensurePinned.
std::string ContentCache::ensure(const PlaceholderMark& mark) {
  const std::string key = keyOf(mark);
  std::unique_lock lock(mutex_);
  return ensureLocked(lock, mark, key);
}

ContentCache::Pin ContentCache::ensurePinned(const PlaceholderMark& mark) {
  const std::string key = keyOf(mark);
  std::unique_lock lock(mutex_);
  std::string path = ensureLocked(lock, mark, key);
  // The lock has been held since ensureLocked found the entry, so no eviction can come between
  // finding and pinning it.
  ++entries_[key].pins;
  return Pin(this, key, std::move(path));
}

// Called with the lock held, and returns or throws with it held, but releases it in between; the
// caller must not rely on anything read from the cache before the call.
std::string ContentCache::ensureLocked(std::unique_lock<std::mutex>& lock, const PlaceholderMark& mark,
                                       const std::string& key) {
  for (;;) {
    if (const auto entry = entries_.find(key); entry != entries_.end()) {
      entry->second.lastUse = ++useClock_;
      // The order of use outlives the program through the file's time; a failure only costs
      // the order after a restart.
      ::utimensat(AT_FDCWD, pathOf(key).c_str(), nullptr, 0);
      return pathOf(key);
    }
    if (const auto running = fetches_.find(key); running != fetches_.end()) {
      // A copy of the pointer, because the fetching thread erases the map entry before this one
      // wakes to read the outcome.
      const std::shared_ptr<Fetch> fetch = running->second;
      fetched_.wait(lock, [&] { return fetch->finished; });
      if (fetch->failure) throw ContentFetchFailed(mark, fetch->failure);
      continue;  // now an entry, unless evicted meanwhile: then fetched again
    }
    const auto fetch = std::make_shared<Fetch>();
    fetch->total = mark.size;
    // Registered before the lock is released, so a second caller for this key waits instead of
    // writing the same part file.
    fetches_[key] = fetch;
    lock.unlock();
    reportProgress();
    std::exception_ptr failure;
    try {
      fetchInto(mark, key, *fetch);
    } catch (...) {
      failure = std::current_exception();
    }
    lock.lock();
    fetches_.erase(key);
    fetch->finished = true;
    fetch->failure = failure;
    if (!failure) {
      entries_[key] = Entry{mark.size, ++useClock_, 0};
      bytes_ += mark.size;
      // The new content is spared even when it alone exceeds the limit, so the total can stay
      // above it for a while.
      enforceLimitLocked(key);
    }
    fetched_.notify_all();
    lock.unlock();
    reportProgress();
    lock.lock();
    if (failure) throw ContentFetchFailed(mark, failure);
    // The lock was free during the report, so the new entry may be gone already; the loop then
    // starts over.
    if (entries_.contains(key)) return pathOf(key);
  }
}

void ContentCache::fetchInto(const PlaceholderMark& mark, const std::string& key, Fetch& fetch) {
  // The part file lies beside its final name, so the rename stays within one folder and puts the
  // complete content in place in one step.
  const std::string part = pathOf(key) + kPartSuffix;
  try {
    fetch_(mark, part, [this, &fetch](std::int64_t done) {
      {
        std::lock_guard lock(mutex_);
        fetch.done = done;
      }
      reportProgress();
    });
    struct stat info {};
    if (::lstat(part.c_str(), &info) != 0) throw fs::OsError(errno, "lstat", part);
    // Never short or long bytes under the file's name: the platform's size is the file's.
    if (info.st_size != mark.size)
      throw FileSystemError("The fetched content has " + std::to_string(info.st_size) + " bytes instead of " +
                                std::to_string(mark.size),
                            {{"expected", mark.size}, {"fetched", static_cast<std::int64_t>(info.st_size)}});
    syncFile(part);
    if (::rename(part.c_str(), pathOf(key).c_str()) != 0) throw fs::OsError(errno, "rename", part);
  } catch (...) {
    std::error_code ignored;
    stdfs::remove(part, ignored);
    throw;
  }
}

void ContentCache::pin(const std::string& key) {
  std::lock_guard lock(mutex_);
  if (const auto entry = entries_.find(key); entry != entries_.end()) ++entry->second.pins;
}

void ContentCache::unpin(const std::string& key) {
  std::lock_guard lock(mutex_);
  // A key without an entry is ignored, and the count stops at zero.
  if (const auto entry = entries_.find(key); entry != entries_.end() && entry->second.pins > 0) --entry->second.pins;
}

std::int64_t ContentCache::dropLocked(const std::string& key) {
  const auto entry = entries_.find(key);
  if (entry == entries_.end()) return 0;
  // The file goes before the entry, so a failed unlink leaves the content counted. A file already
  // missing counts as dropped.
  if (::unlink(pathOf(key).c_str()) != 0 && errno != ENOENT) throw fs::OsError(errno, "unlink", pathOf(key));
  const std::int64_t size = entry->second.size;
  bytes_ -= size;
  entries_.erase(entry);
  return size;
}

std::int64_t ContentCache::dropUnpinned() {
  std::lock_guard lock(mutex_);
  // Keys are collected first because dropLocked erases from the map being walked.
  std::vector<std::string> unpinned;
  for (const auto& [key, entry] : entries_)
    if (entry.pins == 0) unpinned.push_back(key);
  std::int64_t freed = 0;
  for (const auto& key : unpinned) freed += dropLocked(key);
  return freed;
}

void ContentCache::setLimit(std::int64_t bytes) {
  std::lock_guard lock(mutex_);
  limit_ = bytes;
  enforceLimitLocked({});
}

std::int64_t ContentCache::defaultLimitFor(const std::string& folder) {
  struct statvfs usage {};
  if (::statvfs(folder.c_str(), &usage) != 0) throw fs::OsError(errno, "statvfs", folder);
  // A tenth of the file system's whole size, not of its free space: 1,000,000 blocks of 4096 bytes
  // give 409,600,000.
  return static_cast<std::int64_t>(usage.f_blocks) * static_cast<std::int64_t>(usage.f_frsize) / 10;
}

std::int64_t ContentCache::bytesCached() const {
  std::lock_guard lock(mutex_);
  return bytes_;
}

// With a limit of 100 and contents of 60, 50 and 40 from oldest to newest, dropping the 60 leaves
// 90 and the loop stops.
void ContentCache::enforceLimitLocked(const std::string& keep) {
  if (bytes_ <= limit_) return;
  std::vector<std::pair<std::uint64_t, std::string>> candidates;
  for (const auto& [key, entry] : entries_)
    if (entry.pins == 0 && key != keep) candidates.emplace_back(entry.lastUse, key);
  std::sort(candidates.begin(), candidates.end());
  for (const auto& candidate : candidates) {
    if (bytes_ <= limit_) break;
    try {
      dropLocked(candidate.second);
    } catch (const fs::OsError&) {
      // A content that cannot go now stays counted; the next fetch tries again.
    }
  }
}

void ContentCache::reportProgress() {
  if (!progress_) return;
  // Held through the callback so reports arrive one at a time, each with sums no older than the
  // last. It is taken before mutex_, so callers must not hold mutex_. Fetches at 30 of 100 and 10
  // of 50 report 40 of 150; with none running, both sums are zero.
  std::lock_guard order(progressMutex_);
  std::int64_t done = 0;
  std::int64_t total = 0;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [key, fetch] : fetches_) {
      done += fetch->done;
      total += fetch->total;
    }
  }
  progress_(done, total);
}

}  // namespace tessary::sync
